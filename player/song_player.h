// Song player: sequencer and transport over a parsed song image.
#pragma once
#include <cstdint>

namespace SongPlayer {

enum class Output : int32_t { device, none };

// Parses the image, resets, and starts the sound output in silence (unless Output::none,
// for offline rendering). The image must stay alive and unchanged while the player is open.
void open(const uint8_t* image, void* window, Output output = Output::device);
void play();
void stop();
void close();

// The RenderCallback: writes exactly frames interleaved stereo frames; returns 0.
int32_t render(void* context, float* output, int32_t frames);

void reset();
void tick();

} // namespace SongPlayer
