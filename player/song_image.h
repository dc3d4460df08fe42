// The song image format's one home: its limits and field readers, and SongImage, a view into
// the bytes (event lists, tempo records, globals block, patch map, lyric texts); nothing is
// copied. The checker (image_check.h) and the writer (tools/image_writer.h) build on this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "synth/modules/dsp.h"

// Layout: header (time division, song length, tempo count), the tempo records, 16 channel
// tracks, then three blocks, each with a u32 size in front: globals, patch map, speech.
constexpr uint32_t imageHeaderBytes = 12;
constexpr uint32_t tempoRecordBytes = 10;          // 3 time planes, tempo (u32), 3 meter bytes
constexpr uint32_t noteListPlanes = 5;             // 3 time, note, velocity
constexpr uint32_t programListPlanes = 4;          // 3 time, program
constexpr uint32_t pitchBendListPlanes = 5;        // 3 time, first, second data byte
constexpr uint32_t controllerListPlanes = 4;       // 3 time, value
constexpr uint32_t maxTimeDelta = 0xFFFFFF;        // ticks: the three time planes hold 24 bits
constexpr uint32_t maxGlobalsBytes = 16384;        // a larger globals block does not parse
constexpr uint32_t maxPatchMapBytes = 1048576;     // a larger patch map does not parse
constexpr uint32_t speechBlockLimit = 8192;        // a speech block this size or larger reads as absent
constexpr uint32_t lyricTableSize = 256;           // texts a speech block can reach
constexpr uint32_t defaultTempo = 500000;          // microseconds per beat until the first tempo record

// Samples per tick = tempo (microseconds per beat) x songSampleRate / (10^6 x timeDivision),
// kept exact as (tempo x 441) / (timeDivision x 10,000), each product in 32 bits.
constexpr uint32_t tickNumeratorScale = uint32_t(songSampleRate) / 100u;   // 441
constexpr uint32_t tickDenominatorScale = 1000000u / 100u;                 // 10,000
static_assert(songSampleRate % 100 == 0);

// The size rules of the three blocks, for the reader, the checker and the writers alike.
inline bool globalsSizeAccepted(uint64_t size) { return size <= maxGlobalsBytes; }
inline bool patchMapSizeAccepted(uint64_t size) { return size <= maxPatchMapBytes; }
inline bool speechBlockPresent(uint64_t size) { return size != 0 && size < speechBlockLimit; }

// Little-endian u32 at p.
inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 24-bit time delta of a planar list whose low byte is at plane0: the planes of a list
// of count entries lie count bytes apart.
inline uint32_t readTimeDelta(const uint8_t* plane0, uint64_t count) {
    return uint32_t(plane0[0]) | uint32_t(plane0[count]) << 8 | uint32_t(plane0[2 * count]) << 16;
}

// One planar event list: count events, plane p of event j at data[p * count + j].
// Three time-delta planes (bits 0-7, 8-15, 16-23), then one or two value-delta planes.
struct EventList {
    uint32_t count;
    const uint8_t* data;   // plane 0; unset when the channel has no lists
};

struct ChannelTrack {
    EventList notes;            // planes: 3 time, note, velocity
    EventList programs;         // planes: 3 time, program
    EventList pitchBends;       // planes: 3 time, first, second data byte
    EventList controllers[7];   // controllers 1..7; planes: 3 time, value
};

// 256 zero-terminated 8-bit texts; nullptr = empty entry.
struct LyricTable {
    const char* texts[lyricTableSize];
};

// Every entry of the lyric table when the song has no speech block.
extern const char defaultLyric[];   // " "

struct SongImage {
    const uint8_t* patchMap;
    const uint8_t* globals;
    uint32_t globalsSize;       // bytes
    uint32_t patchMapSize;      // bytes
    uint32_t speechBlockSize;   // bytes; 0 when absent
    uint32_t timeDivision;      // ticks per beat
    uint32_t tickDenominator;   // timeDivision * tickDenominatorScale, 32-bit product
    uint32_t maxTime;           // song length in ticks, not used by playback
    const uint8_t* tempoRecords;
    uint32_t tempoCount;
    ChannelTrack channels[16];   // lists are unset while notes.count is 0
    const uint8_t* speechBlock;  // nullptr when absent
    LyricTable lyrics;
};

struct TempoRecord {
    uint32_t delta;   // ticks after the previous record (the first: after time 0)
    uint32_t tempo;   // microseconds per beat
    uint8_t meterNumerator;
    uint8_t meterDenominator;
    uint8_t meterAux;
};

// Fills the view; false when the globals block or the patch map size is out of range
// (the view is then incomplete). Counts and offsets are trusted: untrusted bytes must pass
// checkSongImage first. A speech block with more than 256 texts fills all 256 entries.
bool parseSongImage(const uint8_t* image, SongImage& view);

TempoRecord readTempoRecord(const SongImage& view, uint32_t index);

// Seconds from the song start to tick `ticks`, through the tempo records (defaultTempo until
// the first one applies): the song's length is songSeconds(view, view.maxTime).
double songSeconds(const SongImage& view, uint64_t ticks);

static_assert(std::is_trivially_copyable_v<SongImage> && std::is_trivially_copyable_v<TempoRecord>);
