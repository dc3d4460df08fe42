// The reverb lane kernel built for AVX2, the eight combs in one vector; compiled with AVX2
// enabled and called only where the processor has it.
#if defined(__AVX2__)
#include "synth/lanes/reverb_lane_kernel.h"

bool renderReverbLanesAvx2(Reverb& r, const float* send, float* master, int count) {
    return renderReverbLaneKernel<LaneAvx>(r, send, master, count);
}
#endif
