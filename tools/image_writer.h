// Writes song images: absolute-time event lists per channel, tempo records, the globals
// block, the patch map and the lyric texts, packed into the planar delta format.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/song_image.h"

namespace ImageWriter {

struct NoteEvent {
    uint32_t time;      // ticks from the song start
    uint8_t note;
    uint8_t velocity;   // 0 = note off
};

// A program change or a controller value.
struct ValueEvent {
    uint32_t time;      // ticks
    uint8_t value;
};

struct PitchBendEvent {
    uint32_t time;      // ticks
    uint8_t first;      // first data byte, as stored
    uint8_t second;
};

struct TempoEvent {
    uint32_t time;      // ticks
    uint32_t tempo;     // microseconds per beat
    uint8_t meterNumerator = 4;
    uint8_t meterDenominator = 4;   // the plain denominator: 4 for quarter notes
    uint8_t meterAux = 8;
};

// One MIDI channel. Each list is kept in time order; events at the same time keep the order
// they are given in. A channel without notes is stored without any lists.
struct ChannelEvents {
    std::vector<NoteEvent> notes;
    std::vector<ValueEvent> programs;
    std::vector<PitchBendEvent> pitchBends;
    std::array<std::vector<ValueEvent>, 7> controllers;   // controllers 1..7
};

struct SongData {
    uint32_t timeDivision = 128;        // ticks per beat
    std::optional<uint32_t> maxTime;    // song length in ticks; unset = time of the last event
    std::vector<TempoEvent> tempos;
    std::array<ChannelEvents, 16> channels;
    std::vector<uint8_t> globals;       // GlobalsBlock bytes (22 used), at most maxGlobalsBytes
    std::vector<uint8_t> patchMap;      // PatchMap bytes, at most maxPatchMapBytes
    std::vector<std::string> lyrics;    // at most lyricTableSize texts without zero bytes; none = no speech block
};

struct WriteResult {
    std::vector<uint8_t> image;   // empty on failure
    std::string error;            // why the song cannot be stored, empty on success
    uint32_t droppedEvents = 0;   // program, bend and controller events of channels without notes
};

WriteResult writeSongImage(const SongData& song);

// The speech block of texts (none with a zero byte): text count, one offset per text from the
// block start, then the zero-terminated texts. Without its size field.
std::vector<uint8_t> speechBlock(const std::vector<std::string>& texts);

// Appends value as a little-endian u32.
void putU32(std::vector<uint8_t>& out, uint32_t value);

// Time of the last event of any list or tempo record, 0 for an empty song.
uint32_t lastEventTime(const SongData& song);

} // namespace ImageWriter
