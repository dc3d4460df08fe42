// Vector paths of the channel strip's effects and the master delay and compressor, for SSE2
// and AVX2, each giving the bits of its effect's scalar code.
#pragma once
#include <cstdint>

#include "synth/lanes/filter_lanes.h"
#include "synth/effects/mod_delay.h"
#include "synth/modules/distortion.h"

// The memoryless modes (overdrive, clip, bit crusher) over count floats; false for any other
// mode or a simdLevel without vectors, where the caller runs its scalar code.
bool distortLanes(const Distortion& d, const float* source, float* destination, int count, int32_t simdLevel);

// Frames of the modulated delay from its position on, in whole vectors, until the end, the
// line's wrap or a delay shorter than a vector; returns the frames done (0 for a simdLevel
// without vectors). send is null for the insert form (buffer in place), else the mono send
// whose wet signal is added into buffer.
int delayLanes(ModDelay& d, const float* send, float* buffer, int count, int32_t simdLevel);
