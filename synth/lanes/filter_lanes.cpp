// Filter lanes: the set's bookkeeping and the choice of kernel.
#include "synth/lanes/filter_lanes.h"

#include "synth/lanes/filter_lane_kernel.h"

#if defined(CANTO_LANES_AVX2)
void renderFilterLanesAvx2(FilterLaneSet& first, FilterLaneSet& second, int count);
#endif

int32_t bestSimdLevel() {
#if defined(CANTO_LANES_AVX2)
    // The AVX2 kernels use fused multiply-adds too, a feature bit of its own; every processor
    // with AVX2 has them.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return int32_t(SimdLevel::avx2);
#endif
#if defined(CANTO_LANES_SSE2)
    return int32_t(SimdLevel::sse2);
#else
    return int32_t(SimdLevel::scalar);
#endif
}

namespace {

// Copies of the last lane up to a multiple of width.
void pad(FilterLaneSet& s, int width) {
    const int last = s.lanes - 1;
    for (int k = s.lanes; k % width != 0; ++k) {
        s.frequency[k] = s.frequency[last];
        s.damping[k] = s.damping[last];
        s.low[k] = s.low[last];
        s.band[k] = s.band[last];
        s.pickLow[k] = s.pickLow[last];
        s.pickBand[k] = s.pickBand[last];
        s.pickHigh[k] = s.pickHigh[last];
        s.pickSum[k] = s.pickSum[last];
        s.addBand[k] = s.addBand[last];
        s.mode[k] = s.mode[last];
        s.source[k] = s.source[last];
        s.destination[k] = s.destination[last];
    }
}

// A set's states back into its filters.
void storeStates(const FilterLaneSet& s) {
    for (int k = 0; k < s.lanes; ++k) {
        s.filter[k]->low = s.low[k];
        s.filter[k]->band = s.band[k];
    }
}

// Both sets padded to whole vectors of width lanes for the kernel.
template <typename Kernel>
void renderPadded(FilterLaneSet& first, FilterLaneSet& second, int count, int width, Kernel kernel) {
    const int realFirst = first.lanes, realSecond = second.lanes;
    if (realFirst > 0) pad(first, width);
    if (realSecond > 0) pad(second, width);
    first.lanes = (realFirst + width - 1) / width * width;
    second.lanes = (realSecond + width - 1) / width * width;
    kernel(first, second, count);
    first.lanes = realFirst;
    second.lanes = realSecond;
}

} // namespace

void renderFilterLaneSets(FilterLaneSet& first, FilterLaneSet& second, int count, int32_t simdLevel) {
    if (first.lanes + second.lanes == 0) return;
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) {
        renderPadded(first, second, count, 8, renderFilterLanesAvx2);
    } else
#endif
#if defined(CANTO_LANES_SSE2)
    if (simdLevel >= int32_t(SimdLevel::sse2)) {
        renderPadded(first, second, count, 4, renderFilterLaneKernel<LaneSse2>);
    } else
#endif
    {
#if defined(__OPTIMIZE_SIZE__)
        // Builds for size (the 32-bit Windows program, which has a size bound) run the scalar
        // level's filters one after another in the sets' order, which gives the same bits, and
        // their states stay in the filters.
        FilterLaneSet* sets[2] = {&first, &second};
        for (FilterLaneSet* set : sets)
            for (int k = 0; k < set->lanes; ++k) set->filter[k]->render(set->source[k], set->destination[k], count);
        return;
#else
        renderFilterLaneKernel<LaneScalar>(first, second, count);
#endif
    }
    (void)simdLevel;
    storeStates(first);
    storeStates(second);
}
