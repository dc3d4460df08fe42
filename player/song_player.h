// Song player: one engine driven by the sequencer and the transport over a song image.
#pragma once
#include <cstdint>
#include <type_traits>

#include "player/sequencer.h"
#include "player/song_image.h"
#include "synth/synth_engine.h"

// A song player owns its engine and the transport state; players side by side share nothing.
// A plain record like the engine: zeroed static storage (or a value-initialised object) is a
// closed player, a plain copy is a snapshot (see SynthEngine for copying into another place).
// It knows no sound device: a sound output takes renderCallback with the player as context.
//
// Threads: open, play, stop and setTickHook come from the controlling thread; render and
// tick run on the rendering thread. play and open must not overlap a render (a sound
// output's lock keeps them apart); stop may come at any time. snapshot may be read from any
// thread. Units: frames of interleaved stereo floats at the output rate (songSampleRate unless
// setSampleRate says otherwise); song time in ticks.
class SongPlayer {
public:
    // Parses the image and resets, in silence (render outputs zeros until play). The image
    // must stay alive and unchanged while the player is open; check untrusted images first.
    // False when the image does not parse: the player then stays silent and play does nothing.
    bool open(const uint8_t* image);
    void play();    // resets and runs from the start of the song
    void stop();    // silent at once; the engine is kept

    // Writes exactly frames interleaved stereo frames: silence while stopped, the engine's
    // sound (ticks paced sample-exactly) while playing, the engine's tail after the song's
    // last tick. Returns 0.
    int32_t render(float* output, int32_t frames);
    // render as a RenderCallback: context is the SongPlayer.
    static int32_t renderCallback(void* context, float* output, int32_t frames);

    void reset();   // rewinds the sequencer and starts the engine afresh
    // The output rate in Hz, before open (0 = songSampleRate, the default): the engine runs
    // at it and the ticks are paced for it, so the song keeps its tempo. Only songSampleRate
    // gives the reference output.
    void setSampleRate(int32_t sampleRate);
    void tick();    // one sequencer tick into the engine, while playing

    // Frames rendered since play, for the rendering thread (other threads read snapshot).
    uint64_t position() const { return framesRendered; }
    // The song's length in seconds (its maxTime through the tempo records); 0 when the image
    // did not parse. The song image is written only by open, so any thread may ask after it.
    double lengthSeconds() const;

    // What the render callback last published, for other threads (status lines, tools).
    struct Snapshot {
        uint64_t framesRendered;   // frames handed out by render since play (not counting silence)
        uint64_t engineCalls;      // SynthEngine::render calls since play
        uint32_t songTime;         // currentTime of the last tick, in ticks
        bool playing;
        bool muted;
        int32_t voiceCounts[17];   // per channel, then the total; 0 while muted
    };
    Snapshot snapshot() const;

    // Called on the rendering thread for every tick that runs: the frames rendered before it,
    // its song time and the command stream it handed to the engine (length includes 0xFD).
    // Set it before play; nullptr removes it.
    using TickHook = void (*)(void* context, uint64_t frame, uint32_t time, const uint8_t* bytes, int32_t length);
    void setTickHook(TickHook hook, void* context);

    // Points internal references at this player's own storage after a plain copy of another
    // player into it (see SynthEngine::relocate).
    void relocate();

    SynthEngine engine;
    SongImage songImage;
    Sequencer sequencer;

private:
    void publish(bool engineRunning);
    void renderEngine(float*& output, uint32_t frames);

    bool imageParsed;            // false: the view is incomplete and the song is never played
    // Written by the controlling thread, read by the rendering thread (atomically).
    bool playing;                // the sequencer advances
    bool muted;                  // render outputs silence; takes precedence over playing
    uint32_t samplesToNextTick;  // frames; 0xFFFFFFFF = no further tick
    TickClock clock;             // the pacing of the ticks at the output rate
    uint64_t framesRendered;     // frames rendered by the unmuted transport since play
    uint64_t engineCalls;        // SynthEngine::render calls since play
    TickHook tickHook;
    void* tickHookContext;
    uint8_t commandBuffer[commandBufferSize];

    // What the last render published, read by snapshot from any thread (atomically).
    alignas(8) uint64_t publishedFrames;
    alignas(8) uint64_t publishedEngineCalls;
    uint32_t publishedTime;
    bool publishedPlaying;
    bool publishedMuted;
    int32_t publishedVoices[17];
};
static_assert(std::is_trivially_copyable_v<SongPlayer> && std::is_trivially_default_constructible_v<SongPlayer>);
