// Streaming sound output: a looping ring (65,536 bytes for the piece) of 16-bit stereo PCM at 44,100 Hz,
// refilled by a high-priority thread from a render callback.
#pragma once
#include <cstdint>

#include "output/sound_device.h"

// Must write exactly frames interleaved stereo float frames. Frames are multiples of 8,
// from 8 to maxRequestFrames; called only on the output thread with the output lock held.
using RenderCallback = int32_t (*)(void* context, float* output, int32_t frames);
inline constexpr int32_t maxRequestFrames = 16376;   // just short of a whole ring

namespace SoundOutput {

// ringLength: the ring's bytes and with it the latency, a multiple of 32 from minRingBytes to
// ringBytes (the piece's ring); a shorter ring is refilled every quarter of its length.
bool open(RenderCallback callback, void* context, void* window, uint32_t ringLength = ringBytes);
void close();
void setVolume(float volume);
int32_t position();   // bytes played so far, -ringLength at open
// Times the device ran dry since open (see SoundBuffer::underruns); kept after close.
uint32_t underruns();
void wake();

// Enter and leave the output lock from the client's thread, so a client can change state
// that the callback reads without overlapping a running callback. No-ops while closed.
void lock();
void unlock();

} // namespace SoundOutput
