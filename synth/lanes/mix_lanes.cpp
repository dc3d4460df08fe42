// The mixing kernels' choice by instruction set.
#include "synth/lanes/mix_lanes.h"

#include "synth/lanes/filter_lanes.h"
#include "synth/modules/dsp.h"

#if defined(CANTO_LANES_AVX2)
bool allFiniteAvx2(const float* values, int count);
#endif

bool allFiniteLanes(const float* values, int count, int32_t simdLevel) {
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) return allFiniteAvx2(values, count);
#endif
    (void)simdLevel;
    return allFinite(values, count);
}
