// Placeholder output: no device yet, so open fails and the program runs without sound.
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
