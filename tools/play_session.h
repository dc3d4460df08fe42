// canto-tool play's live side: the render callback of the sound output, driving a PlayEngine
// with pause, end, loop and mutes, taking live MIDI input, and publishing what the status
// area shows (position, voices, levels, load) through atomics.
#pragma once
#include <atomic>
#include <cstdint>

#include "tools/gm_live.h"
#include "tools/play_engine.h"
#include "tools/render.h"
#include "tools/seek_index.h"
#include "tools/sustain_pedals.h"

// Three-byte channel messages from the MIDI input thread to the render callback.
class MidiQueue {
public:
    static constexpr uint32_t capacity = 1024;   // messages; a power of two

    // Producer side (one thread). False when full: the message is dropped.
    bool push(uint8_t status, uint8_t data1, uint8_t data2, int64_t arrivalNanos);
    // Consumer side (the render callback).
    bool pop(uint8_t* message, int64_t& arrivalNanos);

private:
    struct Entry {
        uint8_t bytes[3];
        int64_t arrival;   // steady-clock nanoseconds when the message came in
    };
    Entry entries_[capacity];
    std::atomic<uint32_t> head_{0}, tail_{0};
};

// The levels of the output since the status area last looked, left and right.
struct LevelReading {
    float peak[2];   // full scale 1.0
    float rms[2];
};

// A song image as the session is given it: bytes kept alive by the caller, view, length.
struct LoadedSong {
    const uint8_t* image;
    size_t size;             // bytes
    SongImage view;
    uint64_t songEndFrame;   // its SongTimeline
};

// A reloaded song on its way in (PlaySession::prepareReload, then applyReload).
struct Reload {
    LoadedSong song;
    bool soundsOnly;         // the same events as the playing song: only its sounds go in
    bool fromSnapshot;       // else: the new song from a snapshot before its first new event
    PlayEngine fresh;        // the new song at about the current frame
};

struct PlaySession {
    PlayEngine engine;
    SeekIndex index;          // snapshots of the playing song, for seeks
    PlayEngine loopState;     // prepared at loopStart, copied in at the loop's end (when it is there)

    // Set from the main thread under the output lock.
    uint64_t songEndFrame = 0;   // the tick that takes the last event (SongTimeline)
    uint64_t endFrame = 0;       // play stops (or loops) here; 0 = when the song has ended and fallen silent
    uint64_t loopStart = 0;      // frames; the loop is on while loopEnd > loopStart
    uint64_t loopEnd = 0;
    bool loopWhole = false;      // --loop: back to loopStart when the song finishes
    bool endless = false;        // live input: the engine plays on after the song has finished
    // Live input on the General MIDI set: its messages go through this translation. Alone, it
    // plays on engine; beside General MIDI songs, on liveEngine, an engine of its own that the
    // songs' seeks, loops, reloads and changes leave alone, mixed in after the song into
    // liveBuffer's room for maxRequestFrames frames.
    GeneralMidiLive* generalMidi = nullptr;
    PlayEngine* liveEngine = nullptr;
    float* liveBuffer = nullptr;

    std::atomic<bool> paused{false};
    std::atomic<bool> finished{false};   // reached its end without a loop to go back to
    MidiQueue midi;

    // Published by the callback.
    std::atomic<uint64_t> frame{0};
    std::atomic<int32_t> voices[17] = {};
    std::atomic<uint64_t> renderNanos{0};    // time spent rendering, in total
    std::atomic<uint64_t> renderedFrames{0}; // frames rendered by the callback, in total
    std::atomic<uint32_t> midiEvents{0};
    std::atomic<uint64_t> midiDelayNanos{0}; // arrival to render, summed over midiEvents
    std::atomic<uint64_t> midiDelayMax{0};

    void reset();    // the published values and the end to their start values
    // Starts the index's scan of the song engine has open, up to the song's end and tail.
    void startIndex();

    // An engine at frame in exactly the state a render from the start has there, from the
    // nearest snapshot of the index (or from the start); the live engine is not touched.
    PlayEngine prepare(uint64_t frame) const;
    // Plays on from a prepared engine; with the output lock held or before the output opens.
    void adopt(PlayEngine& prepared);
    // Both at once (for a caller that may hold the lock that long).
    void seek(uint64_t frame);

    // A reload in two steps, so the output waits only for the second: the new song rendered
    // up to the current frame (unless only its sounds differ from playing's), from the last
    // snapshot of the index before its first changed event when the sounds are the same, else
    // from its start; then, with the lock held, its sounds put into the playing state from the
    // next control frame on, or the new song caught up to the current frame exactly and
    // swapped in.
    Reload prepareReload(const LoadedSong& next, const LoadedSong& playing) const;
    void applyReload(Reload& reload);

    // The RenderCallback, context = the session.
    static int32_t render(void* context, float* output, int32_t frames);
    // Levels since the previous call (the first: since the start).
    LevelReading takeLevels();

private:
    void renderSong(float* output, int32_t frames);
    void takeMidi();
    void publish(const float* output, int32_t frames);

    void reachedEnd(float* rest, int32_t frames);

    uint64_t quietFrames_ = 0;   // frames in a row below the silence level after the song's end
    uint32_t engineStarts_ = 0;  // times the engine's state was replaced (seeks, loops, reloads)
    uint32_t midiStarts_ = 0;    // engineStarts_ when takeMidi last looked
    SustainPedals pedals_;       // of the live input
    std::atomic<float> peak_[2] = {};
    std::atomic<double> squareSum_[2] = {};
    std::atomic<uint64_t> levelFrames_{0};
};
