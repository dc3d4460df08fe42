// The song engine as canto-tool play drives it: one song player over one image, rendered
// forward through the transport, with its published counts and exact repositioning.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "player/song_image.h"

class SongPlayer;

class PlayEngine {
public:
    PlayEngine();   // a closed player of its own (on the heap: it holds megabytes)
    PlayEngine(PlayEngine&&) noexcept;
    PlayEngine& operator=(PlayEngine&&) noexcept;
    ~PlayEngine();

    // Parses the image and starts the song from its beginning; false when it does not parse.
    bool open(const uint8_t* songImage, bool fixedSeed, uint32_t noiseSeed);
    void close();

    // Exactly frames interleaved stereo frames of the song, as render writes them.
    void render(float* output, int32_t frames);
    // A command stream ended by 0xFD, taken by the engine before the next render (live input).
    void processCommands(const uint8_t* commands);

    // Puts the song at frame, in exactly the state a render from the start has there:
    // from the start again when frame lies behind, then rendered forward in silence.
    void seek(uint64_t frame);
    void renderForward(uint64_t frame);   // the same, frame at or after the current one

    // Takes the sound programs, globals and lyrics of another image with the same events
    // (sameEvents) from the next control frame on, keeping every voice and effect state as it
    // is. A lyric text being sung is read on from the image open before, which must stay alive.
    void swapSounds(const uint8_t* songImage);

    // Moves the playing state over to another image whose events and tempo records are the
    // same before song time differ (ticks; firstDifference) and whose sounds are the same: the
    // state is then exactly that of the new song. False, with nothing changed, when the state
    // has already taken or scheduled anything at or after differ.
    bool rebaseEvents(const uint8_t* songImage, uint32_t differ);

    // The whole state as bytes, for snapshots: copy them in, then adoptState.
    void* stateBytes();
    size_t stateSize() const;
    void adoptState();                         // after its bytes were written from elsewhere
    void copyState(const PlayEngine& other);   // a snapshot of another engine, adopted
    PlayEngine clone() const;                  // an engine in the same state, of its own

    uint64_t frame() const;       // frames since the song start
    bool songPlaying() const;     // false once the last event has been taken
    uint32_t songTime() const;    // ticks of the most recent tick
    void voiceCounts(int32_t* out) const;   // 17 values: per channel, then the total
    void setMuteMask(uint32_t mask);

    const uint8_t* image = nullptr;   // the open image, kept alive by the caller
    bool seeded = false;              // fixed noise seed, so every render from the start repeats
    uint32_t seed = 0;
    uint32_t muteMask = 0;            // bit c: channel c + 1 left out of the mix

private:
    std::unique_ptr<SongPlayer> player_;
};

// Where a song ends and which song time each frame has, from the image alone (no engine runs).
struct SongTimeline {
    // From frame on the song runs at tickNumerator (tempo * 441) from song time tick.
    struct Tempo {
        uint64_t frame;
        uint32_t tick;
        uint32_t tickNumerator;
    };
    uint64_t endFrame = 0;   // frame of the tick that takes the last event
    uint32_t tickDenominator = 1;
    std::vector<Tempo> tempos;   // in frame order, the first at frame 0

    void build(const SongImage& song);
    uint32_t ticksAt(uint64_t frame) const;   // song time (ticks) at a frame, rounded down
};

// True when two images hold the same events and tempo records (their sounds may differ).
bool sameEvents(const SongImage& a, const SongImage& b);
// The earliest song time (ticks) at which the events or tempo records of two images differ;
// noTime when they do not. 0 when their time divisions differ.
uint32_t firstDifference(const SongImage& a, const SongImage& b);
// True when two images (of size bytes) hold the same globals, programs and lyric texts.
bool sameSounds(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB);

// Bar and beat (both from 1) at a song time in ticks, through the meters of the tempo records.
void barBeatAt(const SongImage& song, uint32_t ticks, int32_t& bar, int32_t& beat);
