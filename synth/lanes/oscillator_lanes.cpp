// The oscillators through the lane kernels of the engine's instruction set.
#include "synth/lanes/oscillator_lanes.h"

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/oscillator_lane_kernel.h"

#if defined(CANTO_LANES_AVX2)
bool renderOscillatorAvx2(Oscillator& osc, float* buffer, int count);
#endif

void renderOscillator(Oscillator& osc, float* buffer, int count, int32_t simdLevel) {
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2) && renderOscillatorAvx2(osc, buffer, count)) return;
#endif
#if defined(CANTO_LANES_SSE2)
    if (simdLevel >= int32_t(SimdLevel::sse2) && renderOscillatorLanes<LaneSse2>(osc, buffer, count)) return;
#endif
    (void)simdLevel;
    osc.render(buffer, count);
}
