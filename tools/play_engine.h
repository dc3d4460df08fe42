// The song engine as canto-tool play drives it: one song player over one image, rendered
// forward through the transport, with its published counts and exact repositioning.
#pragma once
#include <cstdint>

#include "player/song_image.h"

struct PlayEngine {
    const uint8_t* image;   // the open image, kept alive by the caller
    bool seeded;            // fixed noise seed, so every render from the start repeats
    uint32_t seed;
    uint32_t muteMask;      // bit c: channel c + 1 left out of the mix

    // Parses the image and starts the song from its beginning; false when it does not parse.
    bool open(const uint8_t* songImage, bool fixedSeed, uint32_t noiseSeed);
    void close();

    // Exactly frames interleaved stereo frames of the song, as render writes them.
    void render(float* output, int32_t frames);
    // A command stream ended by 0xFD, taken by the engine before the next render (live input).
    void processCommands(const uint8_t* commands);

    // Puts the song at frame, in exactly the state a render from the start has there.
    void seek(uint64_t frame);

    // Takes the sound programs, globals and lyrics of another image with the same events
    // (sameEvents) from the next control frame on, keeping every voice and effect state as it
    // is. The events are still read from the image open before, which must stay alive.
    void swapSounds(const uint8_t* songImage);

    uint64_t frame() const;       // frames since the song start
    bool songPlaying() const;     // false once the last event has been taken
    uint32_t songTime() const;    // ticks of the most recent tick
    void voiceCounts(int32_t* out) const;   // 17 values: per channel, then the total
    void setMuteMask(uint32_t mask);
};

// Where a song ends and how its ticks fall in bars, from the image alone (no engine runs).
struct SongTimeline {
    uint64_t endFrame;   // frame of the tick that takes the last event

    void build(const SongImage& song);
};

// True when two images hold the same events and tempo records (their sounds may differ).
bool sameEvents(const SongImage& a, const SongImage& b);

// Bar and beat (both from 1) at a song time in ticks, through the meters of the tempo records.
void barBeatAt(const SongImage& song, uint32_t ticks, int32_t& bar, int32_t& beat);
