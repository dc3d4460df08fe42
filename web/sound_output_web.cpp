// The sound output in the browser is the page's audio worklet, which pulls frames from the
// player itself; the player is opened without a device, so this layer is never started.
#include "output/sound_output.h"

namespace SoundOutput {

bool open(RenderCallback, void*, void*) { return false; }
void close() {}
void setVolume(float) {}
int32_t position() { return -65536; }
void wake() {}
void lock() {}
void unlock() {}

} // namespace SoundOutput
