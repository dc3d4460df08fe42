// The song image: one byte string holding the event lists, tempo records, globals block,
// patch map and lyric texts. SongImage is a view into those bytes; nothing is copied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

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
    const char* texts[256];
};

// Every entry of the lyric table when the song has no speech block.
extern const char defaultLyric[];   // " "

struct SongImage {
    const uint8_t* patchMap;
    const uint8_t* globals;
    uint32_t timeDivision;      // ticks per beat
    uint32_t tickDenominator;   // timeDivision * 10,000, 32-bit product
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

// Little-endian u32 at p.
inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static_assert(std::is_trivially_copyable_v<SongImage> && std::is_trivially_copyable_v<TempoRecord>);
