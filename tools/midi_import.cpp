// Reads Standard MIDI Files defensively (every length and number is checked against the
// bytes that are there) and merges their tracks into the song image's per-channel lists.
#include "tools/midi_import.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "player/image_check.h"
#include "player/song_image.h"
#include "tools/song_warnings.h"
#include "tools/sustain_pedals.h"

namespace {

constexpr uint32_t defaultTempo = 500000;   // microseconds per beat, 120 beats per minute

// One channel message at its absolute tick. Note-offs are stored as 0x90 with velocity 0, so code
// that reads these lists needs no case for 0x80.
struct ChannelEvent {
    uint32_t time;
    uint8_t status;   // high nibble of the status byte; 0xB0 for controllers 1..7 (and 64, 121 for the pedal)
    uint8_t first;
    uint8_t second;
};

// isTempo says which half counts: tempo, or the three meter fields. The other half is 0 and must
// not be read.
struct MetaChange {
    uint32_t time;
    bool isTempo;
    uint32_t tempo;
    uint8_t numerator, denominator, aux;
};

std::string hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%02X", v);
    return buffer;
}

// Reads forward through bytes it does not own. Callers pass the end of the current chunk to each
// call, which keeps a read from running into the next chunk. pos counts from the start of the
// data, so it can serve directly as an error's offset; callers also save it and set it to jump.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t pos = 0;

    // The check comes before the access, so end must not lie beyond the data itself.
    uint8_t byte(size_t end, const char* what) {
        if (pos >= end) throw MidiError(pos, std::string("file ends inside ") + what);
        return data_[pos++];
    }
    uint32_t bigEndian(int bytes, size_t end, const char* what) {
        // The first byte ends up highest: 01 E0 gives 480.
        uint32_t v = 0;
        for (int k = 0; k < bytes; ++k) v = v << 8 | byte(end, what);
        return v;
    }
    // A variable-length number: at most four bytes of seven bits each.
    uint32_t varLength(size_t end, const char* what) {
        // Kept so that the error points at the number's first byte. A set high bit means that
        // another byte follows: 83 60 gives 3 * 128 + 96 = 480. Four bytes hold at most 268435455.
        size_t start = pos;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            uint8_t b = byte(end, what);
            v = v << 7 | (b & 0x7Fu);
            if (!(b & 0x80)) return v;
        }
        throw MidiError(start, std::string(what) + " is longer than four bytes");
    }
    void skip(uint32_t count, size_t end, const char* what) {
        // Compares with the bytes left instead of adding count to pos, so a huge count cannot
        // overflow. This needs pos to be at most end.
        if (count > end - pos)
            throw MidiError(pos, std::string(what) + " of " + std::to_string(count) + " bytes runs past the end");
        pos += count;
    }
    const uint8_t* at(size_t offset) const { return data_ + offset; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

struct TrackResult {
    uint32_t endTime = 0;
};

// Reads one track chunk from in.pos up to end and appends its messages to the lists shared by all
// tracks. metas, dropped, pans, ports and pedalChannels gather across tracks too, so the caller
// sets them up once; only the clock and the running status start afresh here. It may return before
// end, and the caller then moves on to the next chunk.
TrackResult readTrack(Reader& in, size_t end, std::vector<ChannelEvent> (&channels)[16],
                      std::vector<MetaChange>& metas, DroppedEvents& dropped, ChannelPans& pans,
                      uint32_t& ports, uint16_t& pedalChannels, bool sustainPedal) {
    TrackResult result;
    // 64 bits wide, so that adding a delta cannot wrap before the comparison with maxEventTime.
    // After that check the time fits in 32 bits.
    uint64_t time = 0;
    uint8_t status = 0;
    while (in.pos < end) {
        const size_t deltaAt = in.pos;
        time += in.varLength(end, "a time delta");
        if (time > maxEventTime)
            throw MidiError(deltaAt, "time delta puts an event at tick " + std::to_string(time) +
                                         ", past the longest song of " + std::to_string(maxEventTime) + " ticks");
        const auto t = uint32_t(time);
        // Set for every event, the end-of-track event included, so silence at the end of a track
        // counts towards the song's length.
        result.endTime = t;
        const size_t eventAt = in.pos;
        uint8_t b = in.byte(end, "an event");
        if (b == 0xFF) {
            uint8_t type = in.byte(end, "a meta event");
            uint32_t length = in.varLength(end, "a meta event length");
            const size_t dataAt = in.pos;
            // Checks the whole length before d is read, so the cases below need to test only
            // whether their own fields are there.
            in.skip(length, end, "a meta event");
            const uint8_t* d = in.at(dataAt);
            if (type == 0x2F) return result;   // end of track; anything after it in the chunk is ignored
            if (type == 0x51) {
                if (length != 3) throw MidiError(eventAt, "tempo event of " + std::to_string(length) + " bytes, not 3");
                // Three bytes, highest first: 07 A1 20 is 500000 microseconds per beat.
                uint32_t tempo = uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
                if (tempo == 0) throw MidiError(eventAt, "tempo of 0 microseconds per beat");
                metas.push_back({t, true, tempo, 0, 0, 0});
            } else if (type == 0x58) {
                if (length < 4)
                    throw MidiError(eventAt, "time signature of " + std::to_string(length) + " bytes, not 4");
                // The file stores the denominator as a power of two. 7 is the largest that fits in
                // the byte, giving 128.
                if (d[1] > 7) throw MidiError(eventAt, "time signature denominator 2^" + std::to_string(d[1]));
                // For 6/8 the bytes d[0] and d[1] are 6 and 3, stored as 6 and 1 << 3 = 8. d[2] is
                // not kept.
                metas.push_back({t, false, 0, d[0], uint8_t(1u << d[1]), d[3]});
            } else {
                // Ports count from 0, so the highest one seen plus 1 is their number: port 1 gives
                // 2. The event counts as dropped all the same, since the image has no place for
                // it.
                if (type == 0x21 && length >= 1) ports = std::max(ports, uint32_t(d[0] & 0x7F) + 1);
                ++dropped.meta;
            }
            continue;   // running status survives meta events
        }
        if (b == 0xF0 || b == 0xF7) {
            in.skip(in.varLength(end, "a system exclusive length"), end, "a system exclusive message");
            ++dropped.sysex;
            continue;
        }
        if (b > 0xF0) throw MidiError(eventAt, "status byte " + hex(b) + " cannot appear in a track");
        // A set high bit starts a new status; otherwise the last channel status still holds. In 90
        // 3C 64 00 3E 64 the 00 is a delta and 3E begins a second note under the same 90.
        if (b & 0x80) {
            status = b;
        } else {
            if (status == 0) throw MidiError(eventAt, "running status with no status byte before it");
            --in.pos;   // b is the first data byte
        }
        const uint8_t kind = status & 0xF0;
        // Program change and channel pressure carry one data byte, the other channel messages two.
        // A wrong count here would put every later delta out of step.
        const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        uint8_t data[2] = {0, 0};
        for (int k = 0; k < dataBytes; ++k) {
            const size_t dataAt = in.pos;
            data[k] = in.byte(end, "a channel message");
            // A high bit here means that the message was cut short by another status byte.
            if (data[k] & 0x80)
                throw MidiError(dataAt, "data byte expected after status " + hex(status) + ", found " + hex(data[k]));
        }
        auto& list = channels[status & 0x0F];
        switch (kind) {
        // A note-off becomes a note with velocity 0, the form the image uses. Its release velocity
        // is lost.
        case 0x80: list.push_back({t, 0x90, data[0], 0}); break;
        case 0x90: list.push_back({t, 0x90, data[0], data[1]}); break;
        case 0xC0: list.push_back({t, 0xC0, data[0], 0}); break;
        case 0xE0: list.push_back({t, 0xE0, data[0], data[1]}); break;
        case 0xB0: {
            // With the pedal, Reset All Controllers lifts it; its other effects have no place
            // in an image, so it counts as dropped as well.
            const bool modulation = data[0] >= 1 && data[0] <= 7;
            if (modulation || (sustainPedal && (data[0] == 64 || data[0] == 121)))
                list.push_back({t, 0xB0, data[0], data[1]});
            // Controller 64 counts as dropped unless the pedal is followed. Controller 121 counts
            // in either case, even when it is stored above for the pedal.
            if (!modulation && !(sustainPedal && data[0] == 64)) ++dropped.controllers;
            // Keeps the first pan met on each channel, in the order the tracks are read; a
            // negative entry means none yet. The controller itself still counts as dropped.
            if (data[0] == 10 && pans[status & 0x0F] < 0) pans[status & 0x0F] = data[1];
            // Values from 64 up mean that the pedal is down. The channel is noted only when the
            // pedal is ignored, so that importSong can warn about it.
            if (!sustainPedal && data[0] == 64 && data[1] >= 64) pedalChannels |= uint16_t(1u << (status & 0x0F));
            break;
        }
        default: ++dropped.aftertouch; break;   // 0xA0 and 0xD0
        }
    }
    return result;   // a track without end-of-track meta event is taken as it is
}

// One record per tick at which the tempo or the meter changes, carrying both.
std::vector<ImageWriter::TempoEvent> tempoMap(std::vector<MetaChange> metas) {
    std::stable_sort(metas.begin(), metas.end(),
                     [](const MetaChange& a, const MetaChange& b) { return a.time < b.time; });
    // Begins with a record at tick 0, so the map is not empty even for a file without tempo or
    // meter events. With tempo 600000 and meter 3/4 at tick 0 and tempo 400000 at tick 960, the
    // first record is replaced twice and one is added, with tempo 400000 and still 3/4.
    std::vector<ImageWriter::TempoEvent> records{{0, defaultTempo, 4, 4, 8}};
    for (const MetaChange& m : metas) {
        // Starting from the last record carries over whichever of tempo and meter this change
        // leaves alone.
        ImageWriter::TempoEvent next = records.back();
        next.time = m.time;
        if (m.isTempo) {
            next.tempo = m.tempo;
        } else {
            next.meterNumerator = m.numerator;
            next.meterDenominator = m.denominator;
            next.meterAux = m.aux;
        }
        if (records.back().time == m.time)
            records.back() = next;
        else
            records.push_back(next);
    }
    return records;
}

} // namespace

std::string DroppedEvents::summary() const {
    if (total() == 0) return {};
    std::string line = "dropped " + std::to_string(total()) + " events:";
    const char* separator = " ";
    // Leaves out kinds with a count of 0. The separator changes after the first part, so 3
    // controllers and 1 system exclusive message read "3 controller (not 1-7), 1 system
    // exclusive".
    auto part = [&](uint32_t count, const char* what) {
        if (!count) return;
        line += separator + std::to_string(count) + " " + what;
        separator = ", ";
    };
    part(controllers, "controller (not 1-7)");
    part(aftertouch, "aftertouch");
    part(sysex, "system exclusive");
    part(meta, "meta (not tempo or time signature)");
    part(silentChannel, "on channels without notes");
    return line;
}

// Accepts a bare MIDI file or one wrapped in RIFF, whose form type stands at byte 8. The sizes are
// tested first, so short data gives false without being read past its end.
bool looksLikeMidi(const uint8_t* data, size_t size) {
    return (size >= 4 && std::memcmp(data, "MThd", 4) == 0) ||
           (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "RMID", 4) == 0);
}

namespace {

// Declared ahead because the RIFF reader below passes its data chunk on to it.
MidiSong readStandardMidiFile(const uint8_t* data, size_t size, bool sustainPedal);

// The Standard MIDI File in a RIFF MIDI file's data chunk; the chunks before it are passed over.
MidiSong readRiffMidiFile(const uint8_t* data, size_t size, bool sustainPedal) {
    // The size field counts from byte 8. The smaller of it and the real size is used, so a field
    // that claims too much does not lead past the data. The caller has made sure of at least 12
    // bytes.
    const size_t riffEnd = 8 + std::min<size_t>(readU32(data + 4), size - 8);
    // Chunks begin after "RIFF", the size and "RMID", 12 bytes in. The condition makes sure that a
    // chunk's own 8-byte header fits.
    for (size_t at = 12; at + 8 <= riffEnd;) {
        const size_t length = readU32(data + at + 4);
        if (length > riffEnd - at - 8)
            throw MidiError(at + 4, "RIFF chunk length " + std::to_string(length) + " runs past the end of the file");
        if (std::memcmp(data + at, "data", 4) == 0) {
            try {
                return readStandardMidiFile(data + at + 8, length, sustainPedal);
            } catch (const MidiError& error) {
                // The inner reader counts offsets from the start of the data chunk, so they are
                // moved to count from the start of the file: offset 14 in a chunk at 12 becomes 12
                // + 8 + 14 = 34. The text up to the first colon is cut off, because the new
                // MidiError is given the place anew.
                const char* text = std::strchr(error.what(), ':');
                throw MidiError(at + 8 + error.offset, text != nullptr ? text + 2 : error.what());
            }
        }
        // RIFF pads chunks to an even length: a chunk of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    throw MidiError(12, "RIFF MIDI file without a data chunk");
}

} // namespace

MidiSong readMidiFile(const uint8_t* data, size_t size, bool sustainPedal) {
    // looksLikeMidi comes first because it makes sure there are enough bytes for the comparison.
    if (looksLikeMidi(data, size) && std::memcmp(data, "RIFF", 4) == 0)
        return readRiffMidiFile(data, size, sustainPedal);
    return readStandardMidiFile(data, size, sustainPedal);
}

namespace {

// Checks the header, reads the tracks into one list per channel, then merges each list by time and
// sorts its events into the song's lists. Anything malformed throws a MidiError with its offset,
// so a returned song comes from a file read without error.
MidiSong readStandardMidiFile(const uint8_t* data, size_t size, bool sustainPedal) {
    Reader in(data, size);
    if (size < 4 || std::string(reinterpret_cast<const char*>(data), 4) != "MThd")
        throw MidiError(0, "not a Standard MIDI File (no MThd header)");
    in.pos = 4;
    const uint32_t headerLength = in.bigEndian(4, size, "the header");
    // A longer header is accepted; headerEnd below passes over whatever follows the six known
    // bytes.
    if (headerLength < 6) throw MidiError(4, "header chunk of " + std::to_string(headerLength) + " bytes, not 6");
    if (headerLength > size - in.pos)
        throw MidiError(4, "header chunk length " + std::to_string(headerLength) + " runs past the end of the file");
    const size_t headerEnd = in.pos + headerLength;
    const uint32_t format = in.bigEndian(2, headerEnd, "the header");
    const uint32_t trackCount = in.bigEndian(2, headerEnd, "the header");
    const uint32_t division = in.bigEndian(2, headerEnd, "the header");
    if (format > 1) throw MidiError(8, "format " + std::to_string(format) + " files are not supported (only 0 and 1)");
    if (format == 0 && trackCount != 1)
        throw MidiError(10, "format 0 file with " + std::to_string(trackCount) + " tracks");
    // The top bit marks SMPTE frames instead of ticks per beat.
    if (division & 0x8000) throw MidiError(12, "SMPTE time division is not supported, only ticks per beat");
    if (division == 0) throw MidiError(12, "time division of 0 ticks per beat");
    in.pos = headerEnd;

    MidiSong result;
    result.pans = noPans;
    std::vector<ChannelEvent> channels[16];
    std::vector<MetaChange> metas;
    uint32_t endTime = 0;
    // Only MTrk chunks advance the count, so other chunks between tracks do not use up a track.
    // Bytes after the last counted track are not looked at.
    for (uint32_t track = 0; track < trackCount;) {
        const size_t chunkAt = in.pos;
        if (size - in.pos < 8)
            throw MidiError(chunkAt, "file ends after " + std::to_string(track) + " of " +
                                         std::to_string(trackCount) + " tracks");
        const std::string id(reinterpret_cast<const char*>(in.at(in.pos)), 4);
        in.pos += 4;
        const uint32_t length = in.bigEndian(4, size, "a chunk header");
        if (length > size - in.pos)
            throw MidiError(chunkAt + 4, "chunk length " + std::to_string(length) + " runs past the end of the file (" +
                                             std::to_string(size - in.pos) + " bytes left)");
        // length has been checked against the bytes left, so end lies within the data, as the
        // Reader requires.
        const size_t end = in.pos + length;
        if (id == "MTrk") {
            // The song ends with its longest track, so the greatest end time is kept.
            endTime = std::max(endTime, readTrack(in, end, channels, metas, result.dropped, result.pans, result.ports,
                                                result.pedalChannels, sustainPedal).endTime);
            ++track;
        }
        in.pos = end;   // unknown chunks are skipped whole
    }

    ImageWriter::SongData& song = result.song;
    song.timeDivision = division;
    song.tempos = tempoMap(std::move(metas));
    for (int c = 0; c < 16; ++c) {
        auto& events = channels[c];
        // Tracks were read in order, so a stable sort by time merges them by tick in stored order.
        std::stable_sort(events.begin(), events.end(),
                         [](const ChannelEvent& a, const ChannelEvent& b) { return a.time < b.time; });
        // Note-offs were stored as 0x90 too, so a channel with nothing but note-offs counts as
        // having notes.
        const bool hasNotes =
            std::any_of(events.begin(), events.end(), [](const ChannelEvent& e) { return e.status == 0x90; });
        ImageWriter::ChannelEvents& out = song.channels[size_t(c)];
        // With the pedal, notes and pedal events go through it, and it writes the notes.
        SustainPedals pedals;
        // The tick for the notes that pedals hands back through addNote, which is told no time. It
        // must be set before each call of take.
        uint32_t pedalTime = 0;
        auto addNote = [&](uint8_t status, uint8_t note, uint8_t velocity) {
            if ((status & 0xF0) == 0x90) out.notes.push_back({pedalTime, note, velocity});
        };
        for (const ChannelEvent& e : events) {
            if (!hasNotes) {
                ++result.dropped.silentChannel;
                continue;
            }
            // Controllers above 7 are in the list only for the pedal (64 and 121). They must leave
            // the loop here: the switch's default would take them as an index into an array of
            // seven lists.
            if (sustainPedal && (e.status == 0x90 || (e.status == 0xB0 && e.first > 7))) {
                const uint8_t message[3] = {e.status, e.first, e.second};
                pedalTime = e.time;
                pedals.take(message, addNote);
                continue;
            }
            switch (e.status) {
            case 0x90: out.notes.push_back({e.time, e.first, e.second}); break;
            case 0xC0: out.programs.push_back({e.time, e.first}); break;
            case 0xE0: out.pitchBends.push_back({e.time, e.first, e.second}); break;
            // Only controllers 1 to 7 get this far, giving indexes 0 to 6.
            default: out.controllers[size_t(e.first - 1)].push_back({e.time, e.second}); break;
            }
        }
        // Notes the pedal still holds when the tracks end stop there.
        const uint8_t lift[3] = {0xB0, 64, 0};
        // No event lies later than endTime, so the notes ended here keep the list in time order.
        pedalTime = endTime;
        pedals.take(lift, addNote);
    }
    // Set explicitly because the writer would otherwise end the song at its last event and lose
    // the silence before the end of the tracks.
    song.maxTime = std::max(endTime, ImageWriter::lastEventTime(song));
    return result;
}

} // namespace

// Collects every program the bank lacks and throws one BankError naming them all, so that a bank
// can be completed in one go. Each program is listed once, with the first place found. Channels
// without notes are passed over, as their program changes are not stored.
void checkSelectedPrograms(const ImageWriter::SongData& song, const Bank& bank) {
    // Missing program -> where the song first selects it, in the order first found.
    std::vector<std::pair<int32_t, std::string>> missing;
    for (int c = 0; c < 16; ++c) {
        const ImageWriter::ChannelEvents& channel = song.channels[size_t(c)];
        if (channel.notes.empty()) continue;
        auto require = [&](int32_t program, uint32_t time, const char* how) {
            if (bank.find(program)) return;
            for (const auto& m : missing)
                if (m.first == program) return;
            missing.push_back({program, "channel " + std::to_string(c + 1) + " " + how + " at tick " +
                                            std::to_string(time)});
        };
        uint32_t firstNote = channel.notes.front().time;
        // Looks for the minimum because the list is not assumed to be in time order.
        for (const auto& n : channel.notes) firstNote = std::min(firstNote, n.time);
        // Stays at the maximum when the channel has no program change, so that its first note then
        // calls for program 0.
        uint32_t firstProgram = UINT32_MAX;
        for (const auto& p : channel.programs) firstProgram = std::min(firstProgram, p.time);
        // Within a tick program changes reach the engine before notes.
        if (firstNote < firstProgram) require(0, firstNote, "plays it (program 0 from the start)");
        for (const auto& p : channel.programs) require(p.value, p.time, "selects it");
    }
    if (missing.empty()) return;
    std::string message = bank.path + ": the song selects " + std::to_string(missing.size()) + " program" +
                          (missing.size() > 1 ? "s" : "") + " the bank lacks:";
    for (size_t i = 0; i < missing.size(); ++i)
        message += (i ? ", " : " ") + std::string("no [program.") + std::to_string(missing[i].first) + "], which " +
                   missing[i].second;
    throw BankError(message);
}

namespace {

// The bank's blocks added to the song, written and checked.
std::vector<uint8_t> writeWithBank(ImageWriter::SongData& song, const Bank& bank) {
    // Replaces whatever globals and patch map the song had. Lyrics are replaced only when the bank
    // brings its own.
    song.globals.assign(bank.globals.begin(), bank.globals.end());
    song.patchMap = buildPatchMap(bank);
    if (bank.lyrics) song.lyrics = *bank.lyrics;
    ImageWriter::WriteResult written = ImageWriter::writeSongImage(song);
    if (!written.error.empty()) throw std::runtime_error("cannot store the song: " + written.error);
    ImageProblem problem{};
    // Callers such as loadSongFile use the result without checking it again, so a song that cannot
    // pass must stop here.
    if (!checkSongImage(written.image.data(), written.image.size(), problem))
        throw std::runtime_error("the written image fails its check at byte " + std::to_string(problem.offset) + ": " +
                                 problem.message);
    return written.image;
}

} // namespace

// Copies the built-in map into the caller's, so that importMidi can lay a user's entries over it
// without changing the shared set. The setup points at map, which must therefore outlive it.
ImportSetup generalMidiSetup(ProgramMap& map) {
    const SoundSet& set = generalMidiSet();
    map = set.map;
    ImportSetup setup;
    setup.bank = &set.sounds;
    setup.map = &map;
    setup.generalMidi = true;
    return setup;
}

// Runs in a fixed order: read, map programs, fit the bank, check, warn, write. The map may move
// notes and change programs, so everything that looks at what the song selects has to come after
// it.
std::vector<uint8_t> importSong(const uint8_t* midi, size_t size, const ImportSetup& setup, ImportReport& report) {
    MidiSong imported = readMidiFile(midi, size, setup.sustainPedal);
    ImageWriter::SongData& song = imported.song;
    // A pan belongs to the channel's own notes: not to drums spread from channel 10 or notes
    // moved onto a channel that had none.
    ChannelPans pans = imported.pans;
    // Done before applyProgramMap, while the song still shows which channels had notes of their
    // own. -1 means no pan.
    for (int32_t c = 0; c < 16; ++c)
        if (song.channels[size_t(c)].notes.empty() || (c == drumChannel && setup.map && setup.map->mapsDrums))
            pans[size_t(c)] = -1;
    if (setup.map) applyProgramMap(song, *setup.map, report.notes);
    // Declared outside the if because bank may point at it until the image is written.
    Bank compacted;
    const Bank* bank = setup.bank;
    if (setup.generalMidi) {
        compacted = compactSounds(song, *setup.bank, pans);
        bank = &compacted;
    }
    checkSelectedPrograms(song, *bank);
    // Warnings are drawn from the mapped song and the bank actually used, so they describe what
    // goes into the image.
    report.warnings = songWarnings(song, *bank);
    std::set<int32_t> pedals;
    // readTrack sets these bits only when the pedal is ignored, so with --sustain the set stays
    // empty. Channels without notes after the mapping have nothing to hold and are left out.
    for (int32_t c = 0; c < 16; ++c)
        if ((imported.pedalChannels >> c & 1) != 0 && !song.channels[size_t(c)].notes.empty()) pedals.insert(c);
    if (!pedals.empty())
        report.warnings.push_back("the sustain pedal (controller 64) of " + channelList(pedals) +
                                  " is dropped, so its notes end at their note-offs; --sustain holds them");
    // ports is the highest port plus 1: a file that names port 1 gives 2 ports and 32 channels.
    if (imported.ports > 1)
        report.warnings.push_back("the file addresses " + std::to_string(imported.ports) + " MIDI ports (" +
                                  std::to_string(16 * imported.ports) + " channels); an image has 16 channels, so "
                                  "channel N of every port plays on channel N");
    std::vector<uint8_t> image = writeWithBank(song, *bank);
    report.dropped = imported.dropped;
    return image;
}

// The plain form, with a given bank and neither program map nor pedal. Notes and warnings of the
// import are not passed on; dropped may be null when the counts are not wanted.
std::vector<uint8_t> importSong(const uint8_t* midi, size_t size, const Bank& bank, DroppedEvents* dropped) {
    ImportSetup setup;
    setup.bank = &bank;
    ImportReport report;
    std::vector<uint8_t> image = importSong(midi, size, setup, report);
    if (dropped) *dropped = report.dropped;
    return image;
}

std::vector<uint8_t> bankImage(const Bank& bank) {
    // Has no notes or tempo records, so the image carries the bank's blocks and any lyrics around
    // sixteen empty channels.
    ImageWriter::SongData song;
    return writeWithBank(song, bank);
}

std::vector<uint8_t> importMidi(const std::vector<uint8_t>& midi, const ImportChoice& choice, ImportReport& report) {
    // setup holds pointers to bank and map, so both live here until importSong returns.
    Bank bank;
    ProgramMap map;
    ImportSetup setup;
    if (choice.generalMidi) {
        setup = generalMidiSetup(map);
    } else {
        bank = loadBank(choice.bankPath);
        setup.bank = &bank;
    }
    // Without a map file the General MIDI set keeps its own map, and a bank from a file gets no
    // mapping.
    if (!choice.mapPath.empty()) {
        ProgramMap own = loadProgramMap(choice.mapPath);
        // The own map's entries win; with the General MIDI set, keys it leaves out keep the
        // built-in drums.
        for (size_t k = 0; k < 128; ++k) {
            // A negative entry means that the user's map says nothing about this program or key,
            // so what map already holds stays.
            if (own.programs[k] >= 0) map.programs[k] = own.programs[k];
            if (own.drums[k].program >= 0) map.drums[k] = own.drums[k];
        }
        // Either map can turn on drum mapping; a user's map without drums does not switch off that
        // of the General MIDI set.
        map.mapsDrums |= own.mapsDrums;
        setup.map = &map;
    }
    setup.sustainPedal = choice.sustainPedal;
    return importSong(midi.data(), midi.size(), setup, report);
}

// Notes of the mapping come first, then the dropped events as one line if there are any, then the
// warnings, which alone get a prefix.
std::vector<std::string> importMessages(const ImportReport& report) {
    std::vector<std::string> lines = report.notes;
    if (std::string line = report.dropped.summary(); !line.empty()) lines.push_back(line);
    for (const std::string& warning : report.warnings) lines.push_back("warning: " + warning);
    return lines;
}
