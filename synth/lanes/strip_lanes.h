// Vector paths of the channel strip's effects and the master delay and compressor, for SSE2
// and AVX2, each giving the bits of its effect's scalar code.
#pragma once
#include <cstdint>

#include "synth/lanes/filter_lanes.h"
#include "synth/modules/distortion.h"

// The memoryless modes (overdrive, clip, bit crusher) over count floats; false for any other
// mode or a simdLevel without vectors, where the caller runs its scalar code.
bool distortLanes(const Distortion& d, const float* source, float* destination, int count, int32_t simdLevel);
