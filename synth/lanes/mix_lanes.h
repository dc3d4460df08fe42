// The frame's mixing steps as vector kernels: voices into their channel, and the finiteness
// checks of the buffers.
#pragma once
#include <cstdint>

// Up to four voices' gain ramps and panning gains, side by side (unused ones all zero).
struct MixRamps {
    float gain[4], step[4], left[4], right[4];
    int n;   // voices, 1..4
};

// MixRamps' voices into the interleaved stereo channelBuffer from sample 0 on, eight samples
// at a time: the voices' gains ramp in turn (gain[k] moves on by step[k] per sample), and every
// channel sample receives voice 0's products first, then voice 1's and so on. Returns the
// first sample not mixed (a multiple of 8); gain holds the gains there. Only with AVX2.
int mixEightsAvx2(MixRamps& m, const float* const* voiceBuffers, float* channelBuffer, int count);

// A channel's interleaved stereo frames into the buses: the sum of both sides times send1 and
// send2 added to the mono aux buses (a send of 0 leaves its bus alone), both sides times volume
// to the stereo master, eight frames at a time. Returns the first frame not done (a multiple
// of 8). Only with AVX2.
int addToBusesAvx2(const float* channelBuffer, float* aux1Buffer, float* aux2Buffer, float* masterBuffer, int count,
                   float send1, float send2, float volume);

// True when none of count values is infinite or NaN, with the kernels of simdLevel (SimdLevel).
bool allFiniteLanes(const float* values, int count, int32_t simdLevel);
