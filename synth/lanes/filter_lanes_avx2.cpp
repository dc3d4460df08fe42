// The filter lane kernel built for AVX2, eight lanes per vector; compiled with AVX2 enabled
// and called only where the processor has it.
#if defined(__AVX2__)
#include "synth/lanes/filter_lane_kernel.h"

void renderFilterLanesAvx2(FilterLaneSet& first, FilterLaneSet& second, int count) {
    renderFilterLaneKernel<LaneAvx>(first, second, count);
}
#endif
