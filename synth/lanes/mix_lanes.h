// The frame's mixing steps as vector kernels: the voices' gain ramps, voices into their
// channel, a channel into the buses, and the finiteness checks of the buffers.
#pragma once
#include <cstdint>

// Gain rows of up to maxRampLanes voices at once: rows[k][i] = the gain voice k applies to its
// sample i, which starts at gains[k] and moves on by steps[k] per sample (one addition after
// another, as a voice's mix ramps it), ends[k] the gain after the last of count samples.
// gains, steps, rows and ends are padded here to whole vectors with copies of the last lane,
// so they must have room for maxRampLanes + 7 entries.
constexpr int maxRampLanes = 32;
void rampGains(float* gains, float* steps, float* const* rows, float* ends, int lanes, int count, int32_t simdLevel);

// Voices' mono signals times their gain rows, panned by left[k] and right[k], into the
// interleaved stereo channelBuffer, which is overwritten (as if it were all zeros and every
// voice's products were added in turn, voice 0 first): for every sample,
// l = 0 + s0 left0 + s1 left1 + ... with sk = signal k * gain k, and the same for r. True when
// every l and r is finite (as they are where every signal is, unless the sums overflow: an
// infinite or NaN sample gives an infinite or NaN l or r, whatever the gains).
bool mixRows(const float* const* signals, const float* const* gainRows, const float* left, const float* right, int n,
             float* channelBuffer, int count, int32_t simdLevel);

// True when none of count values is infinite or NaN, with the kernels of simdLevel (SimdLevel).
bool allFiniteLanes(const float* values, int count, int32_t simdLevel);

// Built for AVX2, called only where the processor has it; each returns the first sample (or
// frame) not done, a multiple of 8.
void rampGainsAvx2(const float* gains, const float* steps, float* const* rows, float* ends, int lanes, int count);
int mixRowsAvx2(const float* const* signals, const float* const* gainRows, const float* left, const float* right, int n,
                float* channelBuffer, int count, bool& finite);
// A channel's interleaved stereo frames into the buses: the sum of both sides times send1 and
// send2 added to the mono aux buses (a send of 0 leaves its bus alone), both sides times volume
// to the stereo master.
int addToBusesAvx2(const float* channelBuffer, float* aux1Buffer, float* aux2Buffer, float* masterBuffer, int count,
                   float send1, float send2, float volume);
bool allFiniteAvx2(const float* values, int count);
