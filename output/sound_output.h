// Streaming sound output: a looping 65,536-byte ring of 16-bit stereo PCM at 44,100 Hz,
// refilled by a high-priority thread from a render callback.
#pragma once
#include <cstdint>

// Must write exactly frames interleaved stereo float frames. Frames are multiples of 8,
// from 8 to 16,376; called only on the output thread with the output lock held.
using RenderCallback = int32_t (*)(void* context, float* output, int32_t frames);

namespace SoundOutput {

constexpr uint32_t defaultRingBytes = 65536;   // the piece's ring: 16,384 frames, about 371.5 ms
constexpr uint32_t minRingBytes = 2048;        // 512 frames, about 11.6 ms

// ringBytes: the ring's length and with it the latency, a multiple of 32 from minRingBytes
// to defaultRingBytes; a ring shorter than the default is refilled every quarter of its length.
bool open(RenderCallback callback, void* context, void* window, uint32_t ringBytes = defaultRingBytes);
void close();
void setVolume(float volume);
int32_t position();   // bytes played so far, -ringBytes at open
uint32_t underruns(); // times the device found the ring empty since open (0 where not known)
void wake();

// Enter and leave the output lock from the client's thread, so a client can change state
// that the callback reads without overlapping a running callback. No-ops while closed.
void lock();
void unlock();

} // namespace SoundOutput
