// The oscillator kernels built for AVX2, eight samples at a time; called only where the
// processor has it.
#if defined(__AVX2__)
#include "synth/lanes/oscillator_lane_kernel.h"

bool renderOscillatorAvx2(Oscillator& osc, float* buffer, int count) {
    return renderOscillatorLanes<LaneAvx>(osc, buffer, count);
}

bool renderFreshOscillatorAvx2(Oscillator& osc, float* buffer, int count) {
    return renderFreshOscillatorLanes<LaneAvx>(osc, buffer, count);
}

int sinePolynomialAvx2(const float* z, float* out, int count, bool squares) {
    return sinePolynomialBlock<LaneAvx>(z, out, count, squares);
}

int fastSinTurnsAvx2(const float* turns, float* out, int count) { return fastSinTurnsBlock<LaneAvx>(turns, out, count); }
#endif
