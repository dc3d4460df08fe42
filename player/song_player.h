// Song player: sequencer and transport over a parsed song image.
#pragma once
#include <cstdint>

namespace SongPlayer {

enum class Output : int32_t { device, none };

// Parses the image, resets, and starts the sound output in silence (unless Output::none,
// for offline rendering). The image must stay alive and unchanged while the player is open.
// False when the image does not parse: the player then stays silent and play does nothing.
bool open(const uint8_t* image, void* window, Output output = Output::device);
void play();
void stop();
void close();

// The RenderCallback: writes exactly frames interleaved stereo frames; returns 0.
int32_t render(void* context, float* output, int32_t frames);

void reset();
void tick();

// What the render callback last published, for other threads (status lines, tools).
struct Snapshot {
    uint64_t framesRendered;   // frames handed out by render since play (not counting silence)
    uint64_t engineCalls;      // SynthEngine::render calls since play
    uint32_t songTime;         // currentTime of the last tick, in ticks
    bool playing;
    bool muted;
    int32_t voiceCounts[17];   // per channel, then the total; 0 while muted
};
Snapshot snapshot();

// Called on the rendering thread for every tick that runs: the frames rendered before it,
// its song time and the command stream it handed to the engine (length includes 0xFD).
// Set it before play; nullptr removes it.
using TickHook = void (*)(void* context, uint64_t frame, uint32_t time, const uint8_t* bytes, int32_t length);
void setTickHook(TickHook hook, void* context);

} // namespace SongPlayer
