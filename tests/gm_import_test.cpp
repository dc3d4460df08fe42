// General MIDI import and the import's warnings: a table of warnings and refusals (one small
// MIDI file each), the program and drum maps, the built-in General MIDI set (every sound is
// heard, and the library's for a null bank), render's MIDI input, and the openmsx files of the
// system (each imports with --gm and every channel with notes sounds).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "canto/canto.h"
#include "player/song_image.h"
#include "tests/support/midi_file.h"
#include "tests/support/test_paths.h"
#include "tools/midi_import.h"
#include "tools/render.h"

namespace {

using namespace TestMidi;

// Builds MIDI files byte by byte, pairs them with small TOML banks or the built-in set, and checks
// what import returns, reports or refuses. The first tests call the import functions directly: a
// song is read, its programs are mapped, its sounds are compacted, and the result is read back
// from the song, the bank or the report. The tool tests run the command line in a shell and
// compare files, so each makes its reference output first. Rendering tests fix the seed and judge
// the peak level. A file that cannot be opened reads as empty here, so references are checked for
// being non-empty before anything is compared with them.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One plain sine program; a case adds its own bytes or programs after it.
Bank bankWith(const std::string& extra) {
    // The extra text lands right after program 0's keys, so plain keys in it still belong to
    // [program.0], while a header such as [speech] or [globals] ends that table. The name
    // case.toml is what the bank's error messages start with.
    return parseBank("[program.0]\noscillator1.mode = 3\noscillator1.volume = 100\nchannelVolume = 64\n"
                     "envelope1.amplify = 100\n" + extra, "case.toml");
}

// Drops the compiled image and keeps only the report. No program map is set, so the song's program
// numbers must exist in the bank as they are; if they do not, the BankError passes through to the
// caller.
ImportReport importReport(const Bytes& midi, const Bank& bank) {
    ImportSetup setup;
    setup.bank = &bank;
    ImportReport report;
    importSong(midi.data(), midi.size(), setup, report);
    return report;
}

// The note ends with a note-on of velocity 0 after 0x40 = 64 ticks, so one call makes two note
// events, the "2 note events" of the expected warnings. Calls joined with cat play one after the
// other, each starting at the tick where the one before ended.
Bytes noteOnOff(uint8_t channel, uint8_t note) {
    return {0x00, uint8_t(0x90 | channel), note, 100, 0x40, uint8_t(0x90 | channel), note, 0};
}

// The silent cases matter as much as the warned ones: most sit beside a warned case and change the
// one thing that should make its warning go away, such as a modulation entry that reads the
// controller.
TEST(ImportWarnings, OneLinePerKindOfDataThatIsNotHeard) {
    Bytes many;   // 33 notes at once over three channels
    // Each note-on has delta 0 and no note-off follows, so keys 40 to 72 all sound from tick 0.
    // That is one more than the 32 voices; three channels show that the count runs over the whole
    // song and not per channel.
    for (int k = 0; k < 33; ++k) many = cat({many, {0x00, uint8_t(0x90 | k % 3), uint8_t(40 + k), 100}});
    struct Case {
        const char* name;
        Bytes events;
        std::string bank;       // TOML after program 0's first lines
        const char* expected;   // part of the one warning, or "" for none
    } cases[] = {
        {"plain song", noteOnOff(0, 60), "", ""},
        {"speech channel without texts", noteOnOff(15, 60), "",
         "channel 16 (the speech channel) plays 2 note events but the bank has no [speech] texts"},
        {"speech channel with texts", noteOnOff(15, 60), "[speech]\ntexts = [\"!la\"]\n", ""},
        {"channel overdrive at its default level", noteOnOff(0, 60), "channelDistortion.mode = 1\n",
         "program 0 (channel 1): channelDistortion.mode 1 (overdrive) with channelDistortion.param1 0: param1 is "
         "its output level"},
        {"voice band-pass distortion at cutoff 0", noteOnOff(0, 60), "distortion.mode = 6\n",
         "distortion.mode 6 (band-pass) with distortion.param1 0: param1 is its cutoff"},
        {"overdrive level set by modulation", noteOnOff(0, 60),
         "channelDistortion.mode = 1\nmodulation = [{ source = \"controller7\", amount = 127, destination = "
         "\"channelDistortion.param1\" }]\n",
         ""},
        {"high-pass at the open cutoff", noteOnOff(0, 60), "filter1.mode = 3\n",
         "filter1.mode 3 (high-pass) with filter1.cutoff 127"},
        {"band-pass filter 2 outside the routing", noteOnOff(0, 60), "filter2.mode = 2\n", ""},
        {"reverb send into a reverb without damping", noteOnOff(0, 60), "aux1Send = 40\n[globals]\nreverb.volume = 50\n",
         "the reverb (aux1Send on channel 1) is silent: reverb.highCut 0 damps everything"},
        {"delay send into a dry delay", noteOnOff(0, 60), "aux2Send = 40\n",
         "the master delay (aux2Send on channel 1) is silent: delay.amount 64 is dry only"},
        {"pitch bends on two channels",
         cat({noteOnOff(0, 60), noteOnOff(1, 62), {0x00, 0xE0, 0, 0x50, 0x00, 0xE1, 0, 0x30}}), "",
         "2 pitch bends (channels 1, 2) have no effect"},
        {"controller no entry reads", cat({{0x00, 0xB0, 1, 90}, noteOnOff(0, 60)}), "",
         "controller 1 on channel 1"},
        {"controller an entry reads", cat({{0x00, 0xB0, 7, 90}, noteOnOff(0, 60)}),
         "modulation = [{ source = \"controller7\", amount = 127, destination = \"channelVolume\" }]\n", ""},
        {"drums on channel 10 with program 0", noteOnOff(9, 36), "",
         "channel 10 plays 2 note events with program 0; if they are General MIDI drums"},
        {"more notes than voices", many, "", "up to 33 notes sound at once (tick 0), more than the 32 voices"},
        {"more channels than an image has", cat({{0x00, 0xFF, 0x21, 1, 1}, noteOnOff(0, 60)}), "",
         "the file addresses 2 MIDI ports (32 channels); an image has 16 channels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportReport report = importReport(singleTrack(c.events), bankWith(c.bank));
        if (*c.expected == 0) {
            // The message is streamed only when the check fails, and then there is a first warning
            // to print.
            EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
            continue;
        }
        // Exactly one warning is wanted, so a case also fails when its song or bank sets off a
        // second, unrelated one. A new case has to keep everything but its own subject free of
        // warnings.
        ASSERT_EQ(report.warnings.size(), 1u) << report.warnings.front();
        EXPECT_NE(report.warnings[0].find(c.expected), std::string::npos) << report.warnings[0];
    }
}

// Covers two kinds of refusal, both thrown as BankError: a song that needs programs the bank
// lacks, and program map text that does not parse into a valid map.
TEST(ImportWarnings, RefusalsNameEveryProblemAtOnce) {
    // Two programs the bank lacks, on two channels; channel 3 plays program 0, which it has.
    Bytes midi = singleTrack(cat({{0x00, 0xC0, 5, 0x00, 0xC1, 9}, noteOnOff(0, 60), noteOnOff(1, 60), noteOnOff(2, 60)}));
    try {
        // Reaching the next line means that nothing was thrown, which is the failure here.
        importReport(midi, bankWith(""));
        ADD_FAILURE() << "imported";
    } catch (const BankError& e) {
        // The whole text is compared, so the order of the problems counts too. Channels are
        // written from 1 in messages but from 0 in status bytes: 0xC1 is channel 2.
        EXPECT_STREQ(e.what(), "case.toml: the song selects 2 programs the bank lacks: no [program.5], which channel 1 "
                               "selects it at tick 0, no [program.9], which channel 2 selects it at tick 0");
    }

    struct MapCase {
        const char* text;
        const char* expected;
    } maps[] = {
        {"[programs]\n200 = 1\n", "map.toml:2: General MIDI program '200' is not 0..127"},
        {"[programs]\n1 = 128\n", "map.toml:2: 'programs.1' must be an integer 0..127"},
        {"[drums]\n36 = { note = 40 }\n", "map.toml:2: 'drums.36' has no program"},
        {"[drums]\n36 = { program = 1, pitch = 40 }\n", "unknown name 'drums.36.pitch'"},
        {"[drum]\n36 = 1\n", "map.toml:1: unknown name 'drum'"},
    };
    for (const MapCase& c : maps) {
        try {
            parseProgramMap(c.text, "map.toml");
            ADD_FAILURE() << c.text;
        } catch (const BankError& e) {
            // Only a part is looked for, so the wording around it may change without breaking the
            // table.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

// Program 34 is the only melodic entry, and drum keys 36 and 42 go to different bank programs, so
// the drums need two channels. Key 99 is left out on purpose for the dropped-note case.
ProgramMap testMap() {
    return parseProgramMap("[programs]\n34 = 1\n[drums]\n36 = { program = 2, note = 48 }\n42 = { program = 3, note = 70 }\n",
                           "map.toml");
}

// Two songs: one with free channels to spread over, one with none left.
TEST(ProgramMap, SendsProgramsToTheBankAndSpreadsDrumsOverFreeChannels) {
    // Channel 10 plays key 36 twice, key 42 once and the unmapped key 99 once. Channels 1 and 2
    // are taken, so the first free ones are 3 and 4, and channel 16 has a note that must move
    // away.
    Bytes file = singleTrack(cat({{0x00, 0xC0, 34}, noteOnOff(0, 40), noteOnOff(1, 50), {0x00, 0xB9, 7, 99},
                                  noteOnOff(9, 36), noteOnOff(9, 42), noteOnOff(9, 36), noteOnOff(9, 99),
                                  noteOnOff(15, 70)}));
    MidiSong midi = readMidiFile(file.data(), file.size());
    std::vector<std::string> notes;
    // Rewrites the song in place and adds its messages to notes, which is why the list is cleared
    // before the second song.
    applyProgramMap(midi.song, testMap(), notes);
    const auto& ch = midi.song.channels;
    ASSERT_EQ(ch[0].programs.size(), 1u);
    EXPECT_EQ(ch[0].programs[0].value, 1);           // GM 34 -> bank 1
    ASSERT_EQ(ch[1].programs.size(), 1u);
    EXPECT_EQ(ch[1].programs[0].value, 0);           // no program change: GM 0 at tick 0
    ASSERT_EQ(ch[9].programs.size(), 1u);
    EXPECT_EQ(ch[9].programs[0].value, 2);           // the most used drum program keeps channel 10
    // Two plays of key 36 give four events, on and off. The events of keys 42 and 99 are gone from
    // this channel, and key 36 has become the map's note 48.
    ASSERT_EQ(ch[9].notes.size(), 4u);
    EXPECT_EQ(ch[9].notes[0].note, 48);
    EXPECT_TRUE(ch[15].notes.empty());               // the speech channel's notes moved ...
    ASSERT_EQ(ch[2].notes.size(), 2u);               // ... to the first free channel, 3
    EXPECT_EQ(ch[2].notes[0].note, 70);
    ASSERT_EQ(ch[3].programs.size(), 1u);            // the second drum program on the next free one
    EXPECT_EQ(ch[3].programs[0].value, 3);
    ASSERT_EQ(ch[3].notes.size(), 2u);
    // The second event is the note's end, a velocity of 0, so the pair moved together; a lost end
    // would leave the drum note hanging.
    EXPECT_EQ(ch[3].notes[1].velocity, 0);
    // Controller lists are indexed by controller number less one, so controller 7 is at index 6.
    ASSERT_EQ(ch[3].controllers[6].size(), 1u);      // with channel 10's volume
    EXPECT_EQ(ch[3].controllers[6][0].value, 99);
    std::string all;
    for (const std::string& n : notes) all += n + "\n";
    EXPECT_NE(all.find("channel 16 (the speech channel) plays on channel 3"), std::string::npos) << all;
    EXPECT_NE(all.find("2 drum programs on channels 4, 10"), std::string::npos) << all;
    // Key 99 has two events, but the message counts the note once.
    EXPECT_NE(all.find("dropped 1 drum notes of keys the drum map lacks"), std::string::npos) << all;

    // With every other channel taken the second drum program shares channel 10.
    Bytes full;
    // Index 15, the speech channel, stays empty here, and the drums still must not go there.
    for (uint8_t c = 0; c < 15; ++c)
        if (c != 9) full = cat({full, noteOnOff(c, 60)});
    file = singleTrack(cat({full, noteOnOff(9, 36), noteOnOff(9, 42)}));
    midi = readMidiFile(file.data(), file.size());
    notes.clear();
    applyProgramMap(midi.song, testMap(), notes);
    // Both keys keep their on and off events on channel 10, 2 + 2 = 4, although only one program
    // can be selected at a time.
    EXPECT_EQ(midi.song.channels[9].notes.size(), 4u);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[1].find("1 drum programs share channel 10"), std::string::npos) << notes[1];
}

// The map has to be applied before the sounds are compacted, because compacting looks up the set's
// own program numbers, drum sounds included, and replaces them in the song with positions in the
// smaller bank.
TEST(ProgramMap, CompactSoundsNumbersTheUsedSoundsIntoOneImage) {
    const SoundSet& set = generalMidiSet();
    Bytes file = singleTrack(cat({{0x00, 0xC0, 81, 0x00, 0xC1, 33}, noteOnOff(0, 60), noteOnOff(1, 36), noteOnOff(9, 36)}));
    MidiSong midi = readMidiFile(file.data(), file.size());
    std::vector<std::string> notes;
    applyProgramMap(midi.song, set.map, notes);
    Bank bank = compactSounds(midi.song, set.sounds);
    // The new numbers follow the order of the set and not that of the channels: 33 becomes 0, 81
    // becomes 1 and the kick, whose number is above the 128 melodic ones, becomes 2. Channel 1
    // therefore ends up with program 1 and channel 2 with program 0.
    ASSERT_EQ(bank.programs.size(), 3u);   // bass 33, lead 81, the kick
    EXPECT_EQ(bank.programs[0].name, "finger bass");
    EXPECT_EQ(bank.programs[1].name, "saw lead");
    EXPECT_EQ(bank.programs[2].name, "kick");
    EXPECT_EQ(midi.song.channels[0].programs[0].value, 1);
    EXPECT_EQ(midi.song.channels[1].programs[0].value, 0);
    EXPECT_EQ(midi.song.channels[9].programs[0].value, 2);

    // The image keeps no pan controller: a channel's first pan becomes its sounds' panning.
    file = singleTrack(cat({{0x00, 0xC0, 81, 0x00, 0xC1, 81, 0x00, 0xB0, 10, 20, 0x00, 0xB1, 10, 100},
                            noteOnOff(0, 60), noteOnOff(1, 62), noteOnOff(2, 64), {0x00, 0xB1, 10, 5}}));
    midi = readMidiFile(file.data(), file.size());
    applyProgramMap(midi.song, set.map, notes);
    // Channels 1 and 2 select the same sound with pans 20 and 100, so the bank needs two copies of
    // it. Channel 2's later pan of 5 must not matter, since only a channel's first pan counts.
    bank = compactSounds(midi.song, set.sounds, midi.pans);
    ASSERT_EQ(bank.programs.size(), 3u);   // piano on channel 3, saw lead panned twice
    const auto& ch = midi.song.channels;
    // Parameter byte 0 of a program is its panning.
    EXPECT_EQ(bank.programs[size_t(ch[0].programs[0].value)].params[0], 20);
    EXPECT_EQ(bank.programs[size_t(ch[1].programs[0].value)].params[0], 100);
    EXPECT_EQ(bank.programs[size_t(ch[2].programs[0].value)].name, "acoustic grand piano");
}

// The finite flag is kept apart from the peak because a NaN sample loses the comparison in
// std::max and would leave no trace in the peak.
struct Level {
    double peak = 0.0;
    bool finite = true;
};

// Frames are stereo pairs, so frame i is samples 2i and 2i + 1. Both count and from are positions
// measured from the start of the buffer: from 100 with count 300 covers 200 frames. When from is
// not below count, nothing is read and the peak stays 0, which fails a check for audible sound.
Level levelOf(const float* frames, int64_t count, int64_t from = 0) {
    Level level;
    for (int64_t i = 2 * from; i < 2 * count; ++i) {
        if (!std::isfinite(frames[i])) level.finite = false;
        level.peak = std::max(level.peak, double(std::fabs(frames[i])));
    }
    return level;
}

// Runs the generator into a directory of the build and compares bytes, so a hand edit of a
// committed file, or a generator change without new files, fails. It needs python3 on the path.
TEST(GeneralMidiSet, CommittedFilesAreWhatTheirGeneratorWrites) {
    const std::string dir = binaryPath("gm_bank_test");
    std::filesystem::create_directories(dir);
    const std::string command = "python3 " + sourcePath("data/make_gm_bank.py") + " " + dir;
    // Stops here when the script fails, since files left by an earlier run could otherwise match
    // and hide it.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : {"gm_bank.toml", "gm_drum_kit.toml", "gm_drum_map.toml"})
        EXPECT_EQ(readFile(dir + "/" + name), readFile(sourcePath(std::string("data/") + name)))
            << "data/" << name << " is not what data/make_gm_bank.py writes";
}

// Every sound of the set plays a note that is heard: 128 programs and the drum kit.
// The library takes the set for a null bank: the image of import --gm, byte for byte.
TEST(GeneralMidiSet, IsTheLibrarysForANullBank) {
    // One melodic program and one drum key, so both the program side and the kit side of the set
    // take part in the comparison.
    Bytes midi = singleTrack(cat({{0x00, 0xC0, 24}, noteOnOff(0, 60), noteOnOff(9, 38)}));
    ProgramMap map;
    ImportReport report;
    const std::vector<uint8_t> expected = importSong(midi.data(), midi.size(), generalMidiSetup(map), report);
    canto_engine* e = canto_create(44100);
    ASSERT_EQ(canto_load_midi(e, midi.data(), midi.size(), nullptr, 0), CANTO_OK) << canto_last_error(e);
    size_t size = 0;
    const auto* image = static_cast<const uint8_t*>(canto_image(e, &size));
    // The bytes are copied into a vector and compared before the engine that handed them out is
    // destroyed.
    EXPECT_EQ(std::vector<uint8_t>(image, image + size), expected);
    // The null bank stands for the built-in set, but null MIDI data has no such meaning and is an
    // argument error.
    EXPECT_EQ(canto_load_midi(e, nullptr, 0, nullptr, 0), CANTO_ERROR_ARGUMENT);
    canto_destroy(e);
}

// Takes each sound alone through import and a short render, so that a silent, clipping or
// non-finite sound is named by the trace.
TEST(GeneralMidiSet, EverySoundIsHeard) {
    const SoundSet& set = generalMidiSet();
    ASSERT_EQ(set.sounds.programs.size(), 134u);
    // Keys 35 to 81 are the General MIDI percussion range. Kit programs are numbered from 128 up,
    // after the melodic ones, so a key without a kit sound fails here.
    for (int32_t key = 35; key <= 81; ++key) EXPECT_GE(set.map.drums[size_t(key)].program, 128) << key;
    for (const BankProgram& sound : set.sounds.programs) {
        SCOPED_TRACE(sound.name);
        // The copy keeps everything else the set holds and leaves one sound, renumbered 0 because
        // the test song has no program change and so plays program 0.
        Bank one = set.sounds;
        one.programs = {sound};
        one.programs[0].number = 0;
        EXPECT_FALSE(sound.name.empty());
        ImportReport report;
        // The volume controller is sent on purpose: a sound with no entry that reads controller 7
        // would bring a warning, and the check below allows none.
        Bytes midi = singleTrack(cat({{0x00, 0xB0, 7, 100}, {0x00, 0x90, 60, 100, 0x40, 0x80, 60, 0}}));
        ImportSetup setup;
        setup.bank = &one;
        std::vector<uint8_t> image = importSong(midi.data(), midi.size(), setup, report);
        EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
        RenderOptions options;
        options.seconds = 0.6;
        // A fixed seed makes the measured peak the same on each run.
        options.seeded = true;
        options.seed = 1;
        RenderResult result = renderSong(image.data(), image.size(), options);
        Level level = levelOf(result.frames.data(), int64_t(result.frames.size() / 2));
        EXPECT_TRUE(level.finite);
        EXPECT_GT(level.peak, 0.01);    // -40 dBFS
        EXPECT_LT(level.peak, 0.99);
    }
}

// The arguments go through the shell, so a call can carry its own redirections, such as "- <
// song.mid". std::system returns a wait status, not the exit code; a process ended by a signal
// gives -1, which no table expects.
int runTool(const std::string& args) {
    int status = std::system((binaryPath("tools/canto-tool") + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tool tests' song (a program change, a note, a drum note) and a bank of its two programs,
// written to the two paths; returns the song's bytes.
Bytes writeSongAndBank(const std::string& midiPath, const std::string& bankPath) {
    // Channel 1 selects program 24, and channel 10 selects nothing and so plays program 0. These
    // are the two programs written to the bank, so a direct import with it succeeds.
    Bytes midi = singleTrack(cat({{0x00, 0xC0, 24}, noteOnOff(0, 60), noteOnOff(9, 38)}));
    // The temporary streams close at the end of their statements, so both files are complete
    // before the tool is run.
    std::ofstream(midiPath, std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), long(midi.size()));
    std::ofstream(bankPath) << "[program.0]\noscillator1.mode = 3\n[program.24]\noscillator1.mode = 1\n";
    return midi;
}

TEST(ImportTool, ReadsItsInputsFromStdinAndTakesOneBankSource) {
    const std::string midiPath = binaryPath("gm_import_song.mid"), bankPath = binaryPath("gm_import_bank.toml");
    const std::string out = binaryPath("gm_import_out.img");
    Bytes midi = writeSongAndBank(midiPath, bankPath);
    const std::string mapPath = binaryPath("gm_import_map.toml");
    std::ofstream(mapPath) << "[programs]\n24 = 0\n[drums]\n38 = { program = 24, note = 50 }\n";

    ASSERT_EQ(runTool("import " + midiPath + " --bank " + bankPath + " -o " + out), 0);
    const Bytes reference = readFile(out);
    ASSERT_FALSE(reference.empty());
    // The expected codes tell the failures apart: 2 for arguments that do not fit together, such
    // as two inputs from stdin or two bank sources, and 1 for an input whose content is refused.
    struct Case {
        std::string args;
        int code;
    } cases[] = {
        {"import - --bank " + bankPath + " -o " + out + " < " + midiPath, 0},
        {"import " + midiPath + " --bank - -o " + out + " < " + bankPath, 0},
        {"import - --bank - -o " + out + " < " + midiPath, 2},
        {"import " + midiPath + " --bank " + bankPath + " --gm -o " + out, 2},
        {"import " + midiPath + " -o " + out, 2},
        {"import " + midiPath + " --gm --program-map " + bankPath + " -o " + out, 1},   // a bank is no map
        {"import " + midiPath + " --gm -o " + out, 0},
        {"import " + midiPath + " --gm --program-map " + mapPath + " -o " + out, 0},
        {"import " + midiPath + " --bank " + bankPath + " --program-map - -o " + out + " < " + mapPath, 0},
    };
    for (const Case& c : cases) {
        // Without this, output left by the run before could pass for the output of this one.
        std::filesystem::remove(out);
        EXPECT_EQ(runTool(c.args), c.code) << c.args;
        // Only calls with the same bank and no map must give the reference bytes. A map or the
        // built-in set may change the image, so for those only the exit code is checked.
        if (c.code == 0 && c.args.find("--gm") == std::string::npos && c.args.find("--program-map") == std::string::npos) {
            EXPECT_EQ(readFile(out), reference) << c.args;
        }
    }
}

// render takes a MIDI file as import compiles it: with --bank, or the General MIDI set
// without one; a bank with a song image is a mistake, a damaged input writes nothing.
TEST(ImportTool, RenderTakesAMidiFileAsImportCompilesIt) {
    const std::string midiPath = binaryPath("render_midi_song.mid"), bankPath = binaryPath("render_midi_bank.toml");
    const std::string image = binaryPath("render_midi.img"), expected = binaryPath("render_midi_expected.wav");
    const std::string out = binaryPath("render_midi_out.wav"), broken = binaryPath("render_midi_broken.toml");
    Bytes midi = writeSongAndBank(midiPath, bankPath);
    // The second line has a key without a value, which is not valid TOML.
    std::ofstream(broken) << "[program.0]\noscillator1.mode\n";
    const std::string damaged = binaryPath("render_midi_damaged.mid");
    // The MIDI header chunk takes 14 bytes, so a cut at 20 ends inside the 8 bytes that open the
    // track chunk.
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), 20);
    // Length and seed must equal those of the reference render below, or the two files could not
    // match byte for byte.
    const std::string args = " -o " + out + " --seconds 0.5 --seed 3";

    for (const std::string& bank : {std::string(" --gm"), " --bank " + bankPath}) {
        ASSERT_EQ(runTool("import " + midiPath + bank + " -o " + image), 0);
        ASSERT_EQ(runTool("render " + image + " -o " + expected + " --seconds 0.5 --seed 3"), 0);
        const Bytes reference = readFile(expected);
        // A plain WAV header is 44 bytes, so a larger file has samples in it.
        ASSERT_GT(reference.size(), 44u);
        // Import has to be told --gm, while render takes the set when no bank is given, so the
        // option is left out for render.
        const std::string given = bank == " --gm" ? "" : bank;
        for (const std::string& call : {"render " + midiPath + given + args, "render - " + given + args + " < " + midiPath}) {
            std::filesystem::remove(out);
            EXPECT_EQ(runTool(call), 0) << call;
            EXPECT_EQ(readFile(out), reference) << call;
        }
    }
    // The loop above leaves its last output behind, which would count as a success for the first
    // case below.
    std::filesystem::remove(out);
    struct Case {
        std::string args;
        int code;
    } cases[] = {
        {"render " + midiPath + " --bank - " + args + " < " + bankPath, 0},
        {"render " + image + " --bank " + bankPath + args, 2},
        {"render - --bank - " + args + " < " + midiPath, 2},
        {"render " + damaged + args, 1},
        {"render " + midiPath + " --bank " + broken + args, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runTool(c.args), c.code) << c.args;
        // Checks both directions: a run that succeeds must write the file, and one that fails must
        // not leave any, not even a partial one.
        EXPECT_EQ(std::filesystem::exists(out), c.code == 0) << c.args;
        std::filesystem::remove(out);
    }
}

// info, trace and export-bank take a MIDI file as render does: what they print for it is what
// they print for the image import compiles from it, info naming the file and the bank taken.
TEST(ImportTool, InfoTraceAndExportBankTakeAMidiFileAsImportCompilesIt) {
    const std::string midiPath = binaryPath("inspect_midi_song.mid"), bankPath = binaryPath("inspect_midi_bank.toml");
    const std::string image = binaryPath("inspect_midi.img"), expected = binaryPath("inspect_midi_expected.txt");
    const std::string out = binaryPath("inspect_midi_out.txt"), damaged = binaryPath("inspect_midi_damaged.mid");
    Bytes midi = writeSongAndBank(midiPath, bankPath);
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), 20);
    // Returns no lines for a file that cannot be opened, which the check on the reference catches.
    auto lines = [](const std::string& path) {
        std::vector<std::string> all;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    };

    for (const std::string& bank : {std::string(), " --bank " + bankPath}) {
        ASSERT_EQ(runTool("import " + midiPath + (bank.empty() ? " --gm" : bank) + " -o " + image), 0);
        // The "-o -" sends the exported bank to stdout, so the output of all three commands can be
        // captured with the same redirection.
        for (const std::string command : {"info ", "trace ", "export-bank -o - "}) {
            ASSERT_EQ(runTool(command + image + " > " + expected), 0) << command;
            std::vector<std::string> reference = lines(expected);
            ASSERT_FALSE(reference.empty()) << command;
            for (const std::string& input : {midiPath, "- < " + midiPath}) {
                const std::string call = command + bank + " " + input + " > " + out;
                EXPECT_EQ(runTool(call), 0) << call;
                std::vector<std::string> got = lines(out);
                // The first line of info names its input, so it cannot equal the image's line. It
                // is checked by itself and then replaced with the reference's line, and the
                // comparison below covers the rest. When the line counts differ it is left alone,
                // and that comparison fails and shows both outputs.
                if (command == "info " && !got.empty() && got.size() == reference.size()) {
                    const std::string name = input == midiPath ? midiPath : "stdin";
                    // Searching backwards from position 0 can match only at the start, so a result
                    // of 0 means the line begins with this text.
                    EXPECT_EQ(got[0].rfind("image: " + name + ", imported with " +
                                               (bank.empty() ? "the built-in General MIDI set" : bankPath) + ", ", 0),
                              0u) << got[0];
                    got[0] = reference[0];
                }
                EXPECT_EQ(got, reference) << call;
            }
        }
    }
    struct Case {
        std::string args;
        int code;
    } cases[] = {
        {"info " + image + " --bank " + bankPath, 2},
        {"trace - --bank - < " + midiPath, 2},
        {"export-bank " + damaged + " -o " + out, 1},
        {"export-bank " + midiPath + " --bank " + damaged + " -o " + out, 1},
        {"info " + damaged, 1},
    };
    for (const Case& c : cases) {
        // Removed before each run, so a file found afterwards can only come from the call that was
        // meant to fail.
        std::filesystem::remove(out);
        EXPECT_EQ(runTool(c.args), c.code) << c.args;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
    }
}

// The openmsx set: every file imports with the General MIDI set, renders finite and audible,
// and every channel with notes is heard around its first note.
const char* const openMsxDir = "/usr/share/games/openttd/baseset/openmsx";

std::vector<std::string> openMsxFiles() {
    std::vector<std::string> files;
    std::error_code error;
    // With an error code the iterator of a missing directory is simply at its end instead of
    // throwing. This runs while tests are being registered, where an exception would end the whole
    // program.
    for (const auto& entry : std::filesystem::directory_iterator(openMsxDir, error))
        if (entry.path().extension() == ".mid") files.push_back(entry.path().filename().string());
    // A directory is listed in no particular order; sorting keeps the order of the tests stable.
    std::sort(files.begin(), files.end());
    return files;
}

// The parameter is a bare file name, joined with the directory inside the test.
class OpenMsx : public testing::TestWithParam<std::string> {};

TEST_P(OpenMsx, ImportsWithTheGeneralMidiSetAndEveryChannelSounds) {
    Bytes midi = readFile(std::string(openMsxDir) + "/" + GetParam());
    ASSERT_FALSE(midi.empty());
    const SoundSet& set = generalMidiSet();
    ImportSetup setup;
    setup.bank = &set.sounds;
    setup.map = &set.map;
    setup.generalMidi = true;
    ImportReport report;
    std::vector<uint8_t> image = importSong(midi.data(), midi.size(), setup, report);
    SongImage view{};
    ASSERT_TRUE(parseSongImage(image.data(), view));

    RenderOptions options;
    options.seeded = true;
    options.seed = 1;
    Level whole;
    int64_t frames = 0;
    bool ended = false;
    // The song arrives in blocks, so the peak and the finite flag are gathered over all of them
    // and the frame counts are added up.
    renderSong(image.data(), image.size(), options, [&](const float* f, int64_t count) {
        Level part = levelOf(f, count);
        whole.finite &= part.finite;
        whole.peak = std::max(whole.peak, part.peak);
        frames += count;
        return true;
    }, ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(whole.finite);
    EXPECT_GT(whole.peak, 0.05);
    // At least 20 seconds of output, so a song that stops almost at once does not pass on one loud
    // start.
    EXPECT_GT(frames, 20 * songSampleRate);

    for (int32_t c = 0; c < 16; ++c) {
        const EventList& notes = view.channels[c].notes;
        if (notes.count == 0) continue;
        // The first event's time delta is counted from the start of the song, so it is the tick of
        // the channel's first note.
        const double start = songSeconds(view, readTimeDelta(notes.data, notes.count));
        options.seconds = start + 2.0;
        // A set bit mutes a channel, and the mask leaves just this one clear. For channel 3, c is
        // 2 and the mask is 0xFFFB.
        options.muteMask = ~(1u << c) & 0xFFFFu;
        RenderResult solo = renderSong(image.data(), image.size(), options);
        // The render begins at the start of the song, but only the two seconds from the first note
        // on are measured.
        Level level = levelOf(solo.frames.data(), int64_t(solo.frames.size() / 2),
                              int64_t(start * songSampleRate));
        EXPECT_GT(level.peak, 0.003) << "channel " << c + 1 << " from " << start << " s";   // -50 dBFS
    }
}

// Turns each file name into a test name: the 4 characters of ".mid" are cut and whatever is not a
// letter or digit becomes an underscore, as GoogleTest allows no other characters. "a-b.mid" gives
// "a_b". The names must stay distinct, so two files that differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Files, OpenMsx, testing::ValuesIn(openMsxFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             // The cast is needed because std::isalnum is undefined for negative
                             // values, which a plain char can hold for bytes above 127.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// With no files found, the suite above has no tests and would fail nothing, so this one reports a
// missing or incomplete set.
TEST(OpenMsx, TheSetIsInstalled) { EXPECT_GE(openMsxFiles().size(), 30u) << openMsxDir << " (openttd-openmsx)"; }

} // namespace
