// The noise lane kernel built for AVX2, eight lanes per vector; called only where the
// processor has it.
#if defined(__AVX2__)
#include "synth/lanes/noise_lane_kernel.h"

void renderNoiseLanesAvx2(NoiseLaneSet& set, int count) { renderNoiseLaneKernel<LaneAvx>(set, count); }
#endif
