// MIDI import: small files built byte by byte, format 0 and 1, running status, the tempo map,
// track merging, dropped events, damaged files, RIFF MIDI files, and the import/export round trip.
#include <gtest/gtest.h>

#include <algorithm>

#include "player/song_image.h"
#include "tests/support/midi_file.h"
#include "tools/export_bank.h"
#include "tools/midi_import.h"

namespace {

using namespace TestMidi;

// Feeds hand-built MIDI bytes to the reader and the importer and checks the events, drop counts,
// errors and images that come back. Reader tests go through this wrapper, which leaves the sustain
// option at its default, and inspect the channels and tempo records of the song. Damaged files go
// through a table of expected offsets and message parts. Import tests pair a small song with a
// two-program bank, turn both into an image and read the bank back out. Channel numbers in the
// song count from 0, those in messages from 1.
MidiSong read(const Bytes& file) { return readMidiFile(file.data(), file.size()); }

// One channel 2 track mixes kept and dropped events, so a dropped event that lost its delta or its
// data length would shift the ones after it. Deltas add up: 0x10 puts note 62 at tick 16, 0x20
// puts the bend and both note ends at 48, and the two-byte delta 0x81 0x00 (128) puts the last
// controller at 176.
TEST(MidiImport, FormatZeroKeepsNotesProgramsControllersAndBendsAndDropsTheRest) {
    Bytes track = cat({
        {0x00, 0xC2, 5},               // program 5
        {0x00, 0xB2, 7, 100},          // volume: kept
        {0x00, 10, 64},                // running status: controller 10, dropped
        {0x00, 0x92, 60, 90},          // note on
        {0x00, 0xFF, 0x01, 2, 'h', 'i'},   // text: dropped, running status survives it
        {0x10, 62, 80},                // running status note on after the meta event
        {0x00, 0xA2, 60, 3},           // polyphonic aftertouch: dropped
        {0x00, 0xD2, 9},               // channel pressure: dropped
        {0x00, 0xF0, 2, 0x7E, 0xF7},   // system exclusive: dropped
        {0x20, 0xE2, 0x00, 0x48},      // pitch bend: kept
        {0x00, 0x82, 60, 40},          // note off -> velocity 0
        {0x00, 0x92, 62, 0},           // note on velocity 0 -> velocity 0
        {0x81, 0x00, 0xB2, 1, 3},      // delta 128, modulation wheel: kept
    });                                // no end-of-track event
    MidiSong m = read(cat({header(0, 1, 96), chunk("MTrk", track)}));
    const ImageWriter::ChannelEvents& ch = m.song.channels[2];
    EXPECT_EQ(m.song.timeDivision, 96u);
    // Asserted, not expected, because the loop below indexes four entries.
    ASSERT_EQ(ch.notes.size(), 4u);
    struct Note {
        uint32_t time;
        // Velocity 0 stands for a note end whichever message made it, so the release velocity 40
        // of the 0x82 event is gone.
        uint8_t note, velocity;
    } expected[] = {{0, 60, 90}, {16, 62, 80}, {48, 60, 0}, {48, 62, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ch.notes[i].time, expected[i].time) << i;
        EXPECT_EQ(ch.notes[i].note, expected[i].note) << i;
        EXPECT_EQ(ch.notes[i].velocity, expected[i].velocity) << i;
    }
    ASSERT_EQ(ch.programs.size(), 1u);
    EXPECT_EQ(ch.programs[0].value, 5);
    // The lists are indexed by controller number minus one: volume, controller 7, is at 6 and the
    // modulation wheel, controller 1, at 0.
    ASSERT_EQ(ch.controllers[6].size(), 1u);
    EXPECT_EQ(ch.controllers[6][0].value, 100);
    ASSERT_EQ(ch.controllers[0].size(), 1u);
    EXPECT_EQ(ch.controllers[0][0].time, 176u);
    ASSERT_EQ(ch.pitchBends.size(), 1u);
    EXPECT_EQ(ch.pitchBends[0].time, 48u);
    // A pitch bend has two data bytes, the low seven bits first; 0x48 is the later, more
    // significant one.
    EXPECT_EQ(ch.pitchBends[0].second, 0x48);
    EXPECT_EQ(m.dropped.controllers, 1u);
    // Polyphonic aftertouch and channel pressure share one counter.
    EXPECT_EQ(m.dropped.aftertouch, 2u);
    EXPECT_EQ(m.dropped.sysex, 1u);
    EXPECT_EQ(m.dropped.meta, 1u);
    // The total is the sum of the counters, 1 + 2 + 1 + 1 = 5, and singular and plural wording
    // follows each count.
    EXPECT_EQ(m.dropped.summary(),
              "dropped 5 events: 1 controller (not 1-7), 2 aftertouch, 1 system exclusive, 1 meta (not tempo or time "
              "signature)");
    // Without an end-of-track event the song's length comes from the last event, at 128 ticks
    // after 48.
    EXPECT_EQ(*m.song.maxTime, 176u);
    ASSERT_EQ(m.song.tempos.size(), 1u);   // no tempo in the file: 120 beats per minute, 4/4
    EXPECT_EQ(m.song.tempos[0].tempo, 500000u);
    EXPECT_EQ(m.song.tempos[0].meterDenominator, 4);
}

TEST(MidiImport, FormatOneMergesTracksPerChannelAndBuildsOneTempoMap) {
    // The meter event stores its denominator as a power of two, so the bytes 3, 3 mean 3/8. Its
    // last byte, 8, is what the tempo record keeps as meterAux; the 24 before it does not show up
    // there.
    Bytes conductor = cat({tempoAt(0, 371519), {0x00, 0xFF, 0x58, 4, 3, 3, 24, 8}, endOfTrack});
    // Two tracks on channel 0: at tick 96 track 1 ends a note and track 2 starts one.
    Bytes first = cat({{0x00, 0x90, 60, 100}, {0x60, 0x80, 60, 0}, {0x00, 0x90, 64, 100}, endOfTrack});
    // Ticks in this track: notes at 96, tempo 128 later at 224, meter 64 later at 288, which is
    // also where the track ends.
    Bytes second = cat({{0x60, 0x90, 60, 70}, {0x00, 0x91, 40, 1},   // channel 1 as well
                        tempoAt(0x80, 600000), {0x40, 0xFF, 0x58, 4, 6, 3, 36, 8}, {0x00, 0xFF, 0x2F, 0}});
    // The header announces three tracks and the chunk of unknown type lies between them, so it has
    // to be skipped without being counted as a track.
    Bytes file = cat({header(1, 3, 128), chunk("MTrk", conductor), chunk("XYZW", {1, 2, 3}), chunk("MTrk", first),
                      chunk("MTrk", second)});
    MidiSong m = read(file);
    const auto& notes = m.song.channels[0].notes;
    // Channel 0 gets two notes events from each of the tracks but one: three from the first and
    // one from the second, merged by time and, at equal ticks, in track order.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[1].time, 96u);
    EXPECT_EQ(notes[1].velocity, 0);   // track 1's note off comes first at tick 96
    EXPECT_EQ(notes[2].note, 64);
    EXPECT_EQ(notes[3].velocity, 70);
    EXPECT_EQ(m.song.channels[1].notes.size(), 1u);

    struct Record {
        uint32_t time, tempo;
        // A record holds both tempo and meter, so a change of one carries the other over: 224
        // keeps 3/8, and 288 keeps 600000. The tempo and meter events at tick 0 share a single
        // record.
        uint8_t numerator, denominator, aux;
    } expected[] = {{0, 371519, 3, 8, 8}, {224, 600000, 3, 8, 8}, {288, 600000, 6, 8, 8}};
    ASSERT_EQ(m.song.tempos.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.song.tempos[i].time, expected[i].time) << i;
        EXPECT_EQ(m.song.tempos[i].tempo, expected[i].tempo) << i;
        EXPECT_EQ(m.song.tempos[i].meterNumerator, expected[i].numerator) << i;
        EXPECT_EQ(m.song.tempos[i].meterDenominator, expected[i].denominator) << i;
        EXPECT_EQ(m.song.tempos[i].meterAux, expected[i].aux) << i;
    }
    EXPECT_EQ(*m.song.maxTime, 288u);
}

TEST(MidiImport, EventsOfChannelsWithoutNotesAreCountedAsDropped) {
    // Channel 3 has a program change and a volume but no note, while channel 0 has the only note.
    // Both channel 3 events therefore count as dropped, although their kinds are kept on a channel
    // that plays.
    Bytes track = cat({{0x00, 0xC3, 1, 0x00, 0xB3, 7, 90, 0x00, 0x90, 60, 1}, endOfTrack});
    MidiSong m = read(cat({header(0, 1, 128), chunk("MTrk", track)}));
    EXPECT_TRUE(m.song.channels[3].programs.empty());
    EXPECT_EQ(m.dropped.silentChannel, 2u);
}

// A file the reader refuses: what it is, its bytes, and the offset and words of the error.
struct DamagedFile {
    const char* what;
    Bytes file;
    // Counted from the first byte of the whole file, also when the MIDI data sits inside a RIFF
    // file.
    size_t offset;
    // Only a part of the error text, so the rest of the wording may change.
    const char* message;
};

// Failures here are non-fatal, so the caller's loop goes on to its remaining cases. An exception
// of another type is not caught and ends the calling test as failed.
void expectRefused(const DamagedFile& c) {
    try {
        read(c.file);
        ADD_FAILURE() << c.what << ": accepted";
    } catch (const MidiError& e) {
        EXPECT_EQ(e.offset, c.offset) << c.what << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
}

TEST(MidiImport, DamagedFilesGiveTheByteOffset) {
    // A valid track, so that the header cases can fail only on their header.
    const Bytes good = cat({{0x00, 0x90, 60, 100}, endOfTrack});
    // The offsets follow from the layout: the header chunk takes 14 bytes, with format at 8, track
    // count at 10 and division at 12. The first track chunk then has its length at 18 and its body
    // at 22. In "status in data" the delta is at 22, the status at 23, note 60 at 24, and the
    // refused byte at 25. In "absurd delta" the number at 26 is 8 * 2^21 = 16777216.
    const DamagedFile cases[] = {
        {"empty file", {}, 0, "not a Standard MIDI File"},
        {"wrong magic", chunk("RIFF", {0, 0, 0, 1, 0, 96}), 0, "not a Standard MIDI File"},
        {"short header", chunk("MThd", {0, 0, 0, 1}), 4, "not 6"},
        {"header past end", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, 4, "past the end"},
        {"format 2", cat({header(2, 1, 96), chunk("MTrk", good)}), 8, "format 2"},
        {"format 0, two tracks", cat({header(0, 2, 96), chunk("MTrk", good), chunk("MTrk", good)}), 10, "2 tracks"},
        {"SMPTE", cat({header(0, 1, 0xE728), chunk("MTrk", good)}), 12, "SMPTE"},
        {"division 0", cat({header(0, 1, 0), chunk("MTrk", good)}), 12, "0 ticks"},
        {"missing track", header(1, 2, 96), 14, "after 0 of 2 tracks"},
        {"chunk past end", cat({header(0, 1, 96), Bytes{'M', 'T', 'r', 'k', 0, 0, 1, 0, 0, 0x90}}), 18,
         "chunk length 256"},
        {"long number", cat({header(0, 1, 96), chunk("MTrk", {0x81, 0x82, 0x83, 0x84, 0x05, 0x90, 1, 1})}), 22,
         "longer than four bytes"},
        {"no status", cat({header(0, 1, 96), chunk("MTrk", {0x00, 60, 100})}), 23, "running status"},
        {"status in data", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0x90, 60, 0x90})}), 25, "data byte"},
        {"cut message", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0x90, 60})}), 25, "ends inside"},
        {"cut delta", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0x90, 60, 1, 0x81})}), 27, "ends inside"},
        {"meta past end", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0xFF, 0x01, 0x7F, 'a'})}), 26, "meta event"},
        {"sysex past end", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0xF0, 0x8F, 0x7F, 1})}), 26,
         "system exclusive"},
        {"bad status", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0xF4})}), 23, "0xF4"},
        {"absurd delta", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0x90, 1, 1, 0x88, 0x80, 0x80, 0x00, 1, 0})}), 26,
         "tick 16777216"},
        {"tempo length", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0xFF, 0x51, 2, 1, 1})}), 23, "tempo"},
        {"tempo 0", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0xFF, 0x51, 3, 0, 0, 0})}), 23, "tempo of 0"},
        {"meter 2^8", cat({header(0, 1, 96), chunk("MTrk", {0x00, 0xFF, 0x58, 4, 4, 8, 24, 8})}), 23, "2^8"},
    };
    for (const DamagedFile& c : cases) expectRefused(c);
}

// Programs 0 and 2 exist and 1 does not, which the test of missing programs relies on. The name
// given to the parser turns up in that test's error messages.
Bank twoProgramBank() {
    Bank bank = parseBank(R"(
[globals]
reverb.time = 42
[speech]
texts = ["."]
[program.0]
oscillator1.mode = 3
oscillator1.volume = 100
modulation = [{ source = "velocity", amount = 127, destination = "envelope1.amplify" }]
[program.2]
maxPoly = 3
modulation = [{ source = "controller7", amount = 127, destination = "channelVolume" }]
)",
                          "two.toml");
    return bank;
}

// Channel 4 selects the program and plays note 60 from tick 0 to tick 64; the end is a running
// status note on with velocity 0. The program is a MIDI data byte, so it must stay below 128.
Bytes smallSong(uint8_t program) {
    Bytes track = cat({{0x00, 0xC4, program, 0x00, 0x94, 60, 100, 0x40, 60, 0}, endOfTrack});
    return cat({header(0, 1, 128), chunk("MTrk", track)});
}

// A RIFF chunk: id, little-endian length, body, a pad byte after an odd body.
Bytes riffChunk(const char* id, const Bytes& body) {
    // The length field counts the body alone; the pad byte added below is not part of it.
    const uint32_t n = uint32_t(body.size());
    Bytes out;
    out.reserve(9 + body.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(id[i]));
    // Lowest byte first, unlike the big-endian lengths inside the MIDI data: 300 is written as
    // 0x2C, 0x01, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
    for (uint8_t b : body) out.push_back(b);
    if (n & 1) out.push_back(0);
    return out;
}

// A RIFF MIDI file holds a Standard MIDI File in its data chunk, after chunks of other kinds;
// errors in it name the RIFF file's offsets.
TEST(MidiImport, RiffMidiFilesAreReadFromTheirDataChunk) {
    const Bytes smf = smallSong(2);
    // The five-byte body makes a 14-byte chunk with its pad. A reader that forgot the pad would
    // look for the data chunk one byte too early.
    const Bytes info = riffChunk("LIST", {'I', 'N', 'F', 'O', 'x'});   // odd: padded
    auto riff = [&info](const Bytes& content) {
        return riffChunk("RIFF", cat({{'R', 'M', 'I', 'D'}, info, riffChunk("data", content)}));
    };
    const Bytes file = riff(smf);
    EXPECT_TRUE(looksLikeMidi(file.data(), file.size()));
    EXPECT_TRUE(looksLikeMidi(smf.data(), smf.size()));
    // Eleven bytes cut the 12-byte start (RIFF, length, RMID) one short, so the type cannot be
    // recognised.
    EXPECT_FALSE(looksLikeMidi(file.data(), 11));
    MidiSong plain = read(smf), wrapped = read(file);
    const auto& a = plain.song.channels[4];
    const auto& b = wrapped.song.channels[4];
    ASSERT_EQ(b.notes.size(), a.notes.size());
    ASSERT_EQ(b.notes.size(), 2u);
    for (size_t i = 0; i < a.notes.size(); ++i) {
        EXPECT_EQ(b.notes[i].time, a.notes[i].time);
        EXPECT_EQ(b.notes[i].note, a.notes[i].note);
        EXPECT_EQ(b.notes[i].velocity, a.notes[i].velocity);
    }
    ASSERT_EQ(b.programs.size(), 1u);
    EXPECT_EQ(b.programs[0].value, 2);

    // Here 12 + 14 + 8 = 34, so the bad track length at offset 18 of the inner file must be
    // reported at 52.
    const size_t content = 12 + info.size() + 8;   // where the data chunk's body begins
    Bytes noData = riffChunk("RIFF", cat({{'R', 'M', 'I', 'D'}, info}));
    // The data chunk starts at 12 and its length field at 16; it claims 255 bytes where a single
    // body byte follows.
    Bytes longChunk = riffChunk("RIFF", cat({{'R', 'M', 'I', 'D'}, {'d', 'a', 't', 'a', 0xFF, 0, 0, 0, 1}}));
    const DamagedFile cases[] = {
        {"chunk past end inside", riff(cat({header(0, 1, 96), Bytes{'M', 'T', 'r', 'k', 0, 0, 1, 0, 0, 0x90}})),
         content + 18, "chunk length 256"},
        {"no data chunk", noData, 12, "without a data chunk"},
        {"RIFF chunk past end", longChunk, 16, "RIFF chunk length 255"},
        {"not MIDI inside", riff({'R', 'I', 'F', 'F'}), content, "not a Standard MIDI File"},
    };
    for (const DamagedFile& c : cases) expectRefused(c);
}

TEST(MidiImport, ImportedImageParsesAndExportsBackToTheSameBank) {
    Bank bank = twoProgramBank();
    Bytes midi = smallSong(2);
    Bytes image = importSong(midi.data(), midi.size(), bank);
    SongImage view{};
    ASSERT_TRUE(parseSongImage(image.data(), view));
    EXPECT_EQ(view.timeDivision, 128u);
    EXPECT_EQ(view.channels[4].notes.count, 2u);
    EXPECT_EQ(view.channels[4].programs.count, 1u);
    EXPECT_EQ(std::string(view.lyrics.texts[0]), ".");

    Bank exported = bankFromImage(image.data(), image.size(), "song.img");
    EXPECT_EQ(exported.globals, bank.globals);
    // The programs are compared through the patch maps built from them, once straight from the
    // image and once more after a trip through the text format.
    EXPECT_EQ(buildPatchMap(exported), buildPatchMap(bank));
    EXPECT_EQ(exported.lyrics, bank.lyrics);
    Bank reread = parseBank(formatBank(exported), "exported.toml");
    EXPECT_EQ(buildPatchMap(reread), buildPatchMap(bank));
    // The strictest check of the round trip: the bank reread from exported text must give the same
    // image byte for byte.
    EXPECT_EQ(importSong(midi.data(), midi.size(), reread), image);
}

TEST(MidiImport, TheSustainPedalHoldsNoteOffsWhenAsked) {
    struct Note {
        uint32_t time;
        uint8_t note, velocity;
        // Needed to compare whole note vectors with EXPECT_EQ and EXPECT_NE.
        bool operator==(const Note& o) const { return time == o.time && note == o.note && velocity == o.velocity; }
    };
    struct Case {
        const char* what;
        Bytes track;
        std::vector<Note> held;   // channel 0's notes with the pedal
    };
    // First case: note 60's off at 16 waits until the pedal lifts at 32, while key 64, still down
    // then, ends at its own off at 48. Second: the off at 8 waits until the key is struck again at
    // 16, where the end precedes the new start; the off at 24 waits for controller 121 at 32.
    // Third: the off at 16 waits until the track ends at 16 + 48 = 64.
    const Case cases[] = {
        {"offs wait for the release; a key down at the release sounds on",
         cat({{0x00, 0x90, 60, 100, 0x00, 0xB0, 64, 127, 0x10, 0x80, 60, 0, 0x00, 0x90, 64, 90},
              {0x10, 0xB0, 64, 0, 0x10, 0x80, 64, 0}, endOfTrack}),
         {{0, 60, 100}, {16, 64, 90}, {32, 60, 0}, {48, 64, 0}}},
        {"a key struck again ends its waiting note first; reset all controllers lifts the pedal",
         cat({{0x00, 0xB0, 64, 100, 0x00, 0x90, 60, 100, 0x08, 0x90, 60, 0, 0x08, 0x90, 60, 80},
              {0x08, 0x80, 60, 0, 0x08, 0xB0, 121, 0}, endOfTrack}),
         {{0, 60, 100}, {16, 60, 0}, {16, 60, 80}, {32, 60, 0}}},
        {"a note still held when the tracks end stops there; other channels' pedals hold nothing",
         cat({{0x00, 0xB0, 64, 127, 0x00, 0x90, 60, 100, 0x00, 0x91, 40, 100},
              {0x10, 0x80, 60, 0, 0x00, 0x81, 40, 0, 0x30, 0xFF, 0x2F, 0}}),
         {{0, 60, 100}, {64, 60, 0}}},
    };
    auto notes = [](const MidiSong& m) {
        std::vector<Note> out;
        for (const auto& n : m.song.channels[0].notes) out.push_back({n.time, n.note, n.velocity});
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = cat({header(0, 1, 96), chunk("MTrk", c.track)});
        // The third argument turns the pedal on; read() leaves it out.
        MidiSong held = readMidiFile(file.data(), file.size(), true);
        EXPECT_EQ(notes(held), c.held);
        EXPECT_EQ(held.song.channels[0].controllers[0].size(), 0u);
        // Without it the pedal is dropped, as other controllers are, and the offs stay.
        MidiSong plain = read(file);
        EXPECT_NE(notes(plain), c.held);
        // The pedal events count as dropped controllers only when they are not applied, so the
        // plain count must be larger.
        EXPECT_GT(plain.dropped.controllers, held.dropped.controllers);
    }
    // The import says when a pedal that went down is dropped, and not when it is applied.
    Bank bank = twoProgramBank();
    ImportSetup setup;
    setup.bank = &bank;
    const Bytes first = cat({header(0, 1, 96), chunk("MTrk", cases[0].track)});
    for (bool sustain : {false, true}) {
        setup.sustainPedal = sustain;
        // A fresh report for each pass, so a warning from the pass without the pedal cannot be
        // counted in the next.
        ImportReport report;
        importSong(first.data(), first.size(), setup, report);
        const std::string warning = "the sustain pedal (controller 64) of channel 1 is dropped, so its notes end at "
                                    "their note-offs; --sustain holds them";
        // The track moves the pedal twice, down and up, yet the warning must appear exactly once.
        EXPECT_EQ(std::count(report.warnings.begin(), report.warnings.end(), warning), sustain ? 0 : 1) << sustain;
    }
    // The third case's channel 1 note ends where the file says.
    const Bytes file = cat({header(0, 1, 96), chunk("MTrk", cases[2].track)});
    // The pedal is down on channel 0 only, so channel 1 keeps its off at tick 16 instead of
    // waiting for the end at 64.
    ASSERT_EQ(readMidiFile(file.data(), file.size(), true).song.channels[1].notes.size(), 2u);
    EXPECT_EQ(readMidiFile(file.data(), file.size(), true).song.channels[1].notes[1].time, 16u);
}

TEST(MidiImport, SelectedProgramsMustBeInTheBank) {
    Bank bank = twoProgramBank();
    struct Case {
        Bytes midi;
        const char* expected;
    } cases[] = {
        {smallSong(1), "no [program.1], which channel 5 selects it at tick 0"},
        // A note before the first program change plays program 0; the bank without it refuses.
        {cat({header(0, 1, 128), chunk("MTrk", cat({{0x00, 0x90, 60, 1, 0x10, 0xC0, 2}, endOfTrack}))}),
         "no [program.0], which channel 1 plays it"},
    };
    // Relies on program 0 being the first entry. Only program 2 is left, which the second case
    // selects at tick 16, so its refusal can come only from the note at tick 0.
    bank.programs.erase(bank.programs.begin());   // drop program 0
    for (const Case& c : cases) {
        try {
            importSong(c.midi.data(), c.midi.size(), bank);
            ADD_FAILURE() << c.expected;
        } catch (const BankError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // The message must also name the bank, by the name it was parsed under.
            EXPECT_NE(std::string(e.what()).find("two.toml"), std::string::npos) << e.what();
        }
    }
}

TEST(MidiImport, TruncatedImagesAreRefusedByTheExport) {
    Bank bank = twoProgramBank();
    Bytes midi = smallSong(2);
    Bytes image = importSong(midi.data(), midi.size(), bank);
    // The cuts range from an empty image to one lacking just its last 20 bytes, so both early and
    // late parts go missing.
    for (size_t keep : {size_t(0), size_t(11), size_t(40), image.size() - 20}) {
        Bytes cut(image.begin(), image.begin() + long(keep));
        // Exceptions derived from std::runtime_error count as well.
        EXPECT_THROW(bankFromImage(cut.data(), cut.size(), "cut.img"), std::runtime_error) << keep;
    }
}

} // namespace
