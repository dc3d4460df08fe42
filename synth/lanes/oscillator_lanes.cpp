// The oscillators through the lane kernels of the engine's instruction set.
#include "synth/lanes/oscillator_lanes.h"

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/oscillator_lane_kernel.h"
#include "synth/modules/dsp.h"

#if defined(CANTO_LANES_AVX2)
// Runs each request through the widest kernel simdLevel allows, with scalar code for whatever is
// declined or left over. The render kernels answer with a bool, and false means oscillator and
// buffer are untouched, so the next choice can start from the same state. The block kernels answer
// with the number of values done, from which the scalar loops continue.
bool renderOscillatorAvx2(Oscillator& osc, float* buffer, int count);
bool renderFreshOscillatorAvx2(Oscillator& osc, float* buffer, int count);
int sinePolynomialAvx2(const float* z, float* out, int count, bool squares);
int fastSinTurnsAvx2(const float* turns, float* out, int count);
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

bool renderFreshOscillator(Oscillator& osc, float* buffer, int count, int32_t simdLevel) {
#if defined(CANTO_LANES_AVX2)
    // The answer is final, with no second try at SSE2: on false the buffer still holds its old
    // contents, and the caller must clear it before an ordinary render.
    if (simdLevel >= int32_t(SimdLevel::avx2)) return renderFreshOscillatorAvx2(osc, buffer, count);
#endif
#if defined(CANTO_LANES_SSE2) && !defined(__OPTIMIZE_SIZE__)
    if (simdLevel >= int32_t(SimdLevel::sse2)) return renderFreshOscillatorLanes<LaneSse2>(osc, buffer, count);
#endif
    (void)osc;
    (void)buffer;
    (void)count;
    (void)simdLevel;
    return false;
}

void sinePolynomialLanes(const float* z, float* out, int count, int32_t simdLevel, bool squares) {
    int done = 0;
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) done = sinePolynomialAvx2(z, out, count, squares);
#endif
#if defined(CANTO_LANES_SSE2)
    // done is still 0 when count is below eight: 6 values at the AVX2 level become four here and
    // two in the scalar loop, while 13 become eight and five.
    if (done == 0 && simdLevel >= int32_t(SimdLevel::sse2)) done = sinePolynomialBlock<LaneSse2>(z, out, count, squares);
#endif
    (void)simdLevel;
    // squares plays no part here, since both vector forms give the reference's bits over their
    // ranges.
    for (int i = done; i < count; ++i) out[i] = sinePolynomial(z[i]);
}

void fastSinTurns(const float* turns, float* out, int count, int32_t simdLevel) {
    int done = 0;
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) done = fastSinTurnsAvx2(turns, out, count);
#endif
#if defined(CANTO_LANES_SSE2) && !defined(__OPTIMIZE_SIZE__)
    // (Builds for size leave this to the reference: a second caller of the kernels' sine would
    // keep it out of line in the FM kernel, and the program has no room for that.)
    if (done == 0 && simdLevel >= int32_t(SimdLevel::sse2)) done = fastSinTurnsBlock<LaneSse2>(turns, out, count);
#endif
    (void)simdLevel;
    // The float product comes first, as in the kernel, so both round the angle alike.
    for (int i = done; i < count; ++i) out[i] = fastSin(6.2831855f * turns[i]);
}
