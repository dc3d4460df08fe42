// Noise lanes: the set's bookkeeping and the choice of kernel.
#include "synth/lanes/noise_lanes.h"

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/noise_lane_kernel.h"

#if defined(CANTO_LANES_AVX2)
// Gathers noise oscillators into parallel arrays, renders them together and returns their changed
// state. add copies an oscillator's settings and keeps its address; render fills up the last
// vector, runs the kernel for simdLevel and writes seeds and filter states back, so the
// oscillators must outlive that call.
void renderNoiseLanesAvx2(NoiseLaneSet& set, int count);
#endif

void NoiseLaneSet::add(Oscillator& osc, float* to) {
    const int k = lanes++;
    seed[k] = osc.noiseSeed;
    cutoff[k] = osc.noiseCutoff;
    damping[k] = osc.noiseDamping;
    gain[k] = osc.gain;
    low[k] = osc.noiseLow;
    band[k] = osc.noiseBand;
    destination[k] = to;
    oscillator[k] = &osc;
}

namespace {

// Needs at least one lane, since it copies the last. With 5 lanes and width 8 it fills 5 to 7,
// which repeat lane 4's samples into the same destination.
void pad(NoiseLaneSet& s, int width) {
    const int last = s.lanes - 1;
    for (int k = s.lanes; k % width != 0; ++k) {
        s.seed[k] = s.seed[last];
        s.cutoff[k] = s.cutoff[last];
        s.damping[k] = s.damping[last];
        s.gain[k] = s.gain[last];
        s.low[k] = s.low[last];
        s.band[k] = s.band[last];
        s.destination[k] = s.destination[last];
    }
}

} // namespace

void NoiseLaneSet::render(int count, int32_t simdLevel) {
    if (lanes == 0) return;
    const int real = lanes;
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) {
        pad(*this, 8);
        lanes = (real + 7) & ~7;
        renderNoiseLanesAvx2(*this, count);
    } else
#endif
#if defined(CANTO_LANES_SSE2)
    if (simdLevel >= int32_t(SimdLevel::sse2)) {
        pad(*this, 4);
        lanes = (real + 3) & ~3;
        renderNoiseLaneKernel<LaneSse2>(*this, count);
    } else
#endif
    {
        renderNoiseLaneKernel<LaneScalar>(*this, count);
    }
    (void)simdLevel;
    // Drops the padding again, so that only real lanes, which have an oscillator pointer, are
    // written back.
    lanes = real;
    for (int k = 0; k < real; ++k) {
        oscillator[k]->noiseSeed = seed[k];
        oscillator[k]->noiseLow = low[k];
        oscillator[k]->noiseBand = band[k];
    }
}
