// Sine and FM four samples at a time. The polynomial's products and sums with 64-bit
// constants are formed in double and rounded once to float, as exactfloat does; that is the
// single rounding of the exact value unless the double lands on a float midpoint or in the
// subnormal range, and a block of four where any lane does is rendered by the reference.
#include "synth/lanes/oscillator_lanes.h"

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/lane_vector.h"
#include "synth/modules/dsp.h"

#if defined(CANTO_LANES_SSE2)
namespace {

// Lanes of x (two doubles) where exactfloat would take its careful path.
inline __m128d mayBeMidpoint(__m128d x) {
    const __m128i bits = _mm_castpd_si128(x);
    // The low 29 bits sit in the low word of each double: compare words, keep the low ones.
    const __m128i low = _mm_and_si128(bits, _mm_set1_epi32(0x1FFFFFFF));
    __m128i tie = _mm_cmpeq_epi32(low, _mm_set1_epi32(0x10000000));
    tie = _mm_shuffle_epi32(tie, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128d magnitude = _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll)));
    const __m128d small = _mm_cmplt_pd(magnitude, _mm_set1_pd(0x1p-126));   // exponent below 897
    return _mm_or_pd(_mm_castsi128_pd(tie), small);
}

// a * b or a + b of four floats with a double constant, each rounded once; doubtful lanes
// are flagged in doubt.
inline __m128 mulConstant(__m128 a, double b, __m128d& doubt) {
    const __m128d c = _mm_set1_pd(b);
    const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(a), c);
    const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), c);
    doubt = _mm_or_pd(doubt, _mm_or_pd(mayBeMidpoint(lo), mayBeMidpoint(hi)));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

inline __m128 addConstant(__m128 a, double b, __m128d& doubt) {
    const __m128d c = _mm_set1_pd(b);
    const __m128d lo = _mm_add_pd(_mm_cvtps_pd(a), c);
    const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), c);
    doubt = _mm_or_pd(doubt, _mm_or_pd(mayBeMidpoint(lo), mayBeMidpoint(hi)));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// sinePolynomial of four values; false when a lane needs the reference.
inline bool sinePolynomial4(__m128 z, __m128& result) {
    __m128d doubt = _mm_setzero_pd();
    __m128 p = mulConstant(z, -0.00018542, doubt);
    p = addConstant(p, 0.0083143, doubt);
    p = _mm_mul_ps(z, p);
    p = addConstant(p, -0.16666, doubt);
    p = _mm_mul_ps(z, p);
    result = _mm_add_ps(_mm_set1_ps(1.0f), p);
    return _mm_movemask_pd(doubt) == 0;
}

// truncFloat of four values: toward zero keeping the sign of zero; from 2^23 up (and inf,
// NaN) the value itself.
inline __m128 truncate4(__m128 x) {
    const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u)));
    const __m128 magnitude = _mm_andnot_ps(sign, x);
    const __m128 whole = _mm_or_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(x)), _mm_and_ps(x, sign));
    const __m128 big = _mm_cmpnlt_ps(magnitude, _mm_set1_ps(8388608.0f));   // NaN too
    return _mm_or_ps(_mm_and_ps(big, x), _mm_andnot_ps(big, whole));
}

inline __m128 select4(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// fastSin of four angles; false when a lane needs the reference.
inline bool fastSin4(__m128 angle, __m128& result) {
    const __m128 twoPi = _mm_set1_ps(6.2831855f);
    __m128 r = _mm_sub_ps(angle, _mm_mul_ps(twoPi, truncate4(_mm_div_ps(angle, twoPi))));
    r = select4(_mm_cmplt_ps(r, _mm_setzero_ps()), _mm_add_ps(r, twoPi), r);
    const __m128 y = select4(_mm_cmple_ps(r, _mm_set1_ps(1.5707964f)), r,
                             select4(_mm_cmple_ps(r, _mm_set1_ps(4.712389f)),
                                     _mm_sub_ps(_mm_set1_ps(3.1415927f), r), _mm_sub_ps(r, twoPi)));
    __m128 p;
    const bool exact = sinePolynomial4(_mm_mul_ps(y, y), p);
    result = _mm_mul_ps(y, p);
    return exact;
}

template <bool Ring>
void renderSine4(Oscillator& osc, float* buffer, int count) {
    const __m128 g = _mm_set1_ps(osc.gain);
    const uint32_t inc = uint32_t(osc.phaseInc);
    const __m128i step = _mm_set1_epi32(int32_t(4 * inc));
    __m128i phase = _mm_setr_epi32(int32_t(osc.phase), int32_t(osc.phase + inc), int32_t(osc.phase + 2 * inc),
                                   int32_t(osc.phase + 3 * inc));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i q = _mm_add_epi32(phase, _mm_set1_epi32(0x40000000));
        q = _mm_xor_si128(q, _mm_srai_epi32(q, 31));   // ~q where the top bit is set
        const __m128 half = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(q, 8), _mm_set1_epi32(0x7FFFFF))),
                                       _mm_set1_ps(1.0f / 8388608.0f));
        const __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(3.1415927f), _mm_add_ps(_mm_set1_ps(1.0f), half)),
                                    _mm_set1_ps(4.712389f));
        __m128 p;
        if (!sinePolynomial4(_mm_mul_ps(x, x), p)) {
            Oscillator one = osc;
            one.phase = uint32_t(_mm_cvtsi128_si32(phase));
            one.render(buffer + i, 4);
        } else {
            const __m128 v = _mm_mul_ps(_mm_mul_ps(g, x), p);
            const __m128 b = _mm_loadu_ps(buffer + i);
            _mm_storeu_ps(buffer + i, Ring ? _mm_mul_ps(b, v) : _mm_add_ps(b, v));
        }
        phase = _mm_add_epi32(phase, step);
    }
    osc.phase += uint32_t(i) * inc;
    if (i < count) osc.render(buffer + i, count - i);
}

template <bool Ring>
void renderFm4(Oscillator& osc, float* buffer, int count) {
    const __m128 g = _mm_set1_ps(osc.gain);
    const uint32_t inc = uint32_t(osc.phaseInc);
    const __m128i step = _mm_set1_epi32(int32_t(4 * inc));
    __m128i phase = _mm_setr_epi32(int32_t(osc.phase), int32_t(osc.phase + inc), int32_t(osc.phase + 2 * inc),
                                   int32_t(osc.phase + 3 * inc));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(buffer + i);
        const __m128 fraction = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(phase, 9)), _mm_set1_ps(1.0f / 8388608.0f));
        const __m128 angle = _mm_mul_ps(_mm_set1_ps(6.2831855f),
                                        _mm_add_ps(_mm_add_ps(_mm_set1_ps(1.0f), fraction), _mm_mul_ps(_mm_set1_ps(2.0f), x)));
        __m128 s;
        if (!fastSin4(angle, s)) {
            Oscillator one = osc;
            one.phase = uint32_t(_mm_cvtsi128_si32(phase));
            one.render(buffer + i, 4);
        } else {
            const __m128 v = _mm_mul_ps(g, s);
            _mm_storeu_ps(buffer + i, Ring ? _mm_mul_ps(x, v) : v);
        }
        phase = _mm_add_epi32(phase, step);
    }
    osc.phase += uint32_t(i) * inc;
    if (i < count) osc.render(buffer + i, count - i);
}

} // namespace
#endif

void renderOscillator(Oscillator& osc, float* buffer, int count, int32_t simdLevel) {
#if defined(CANTO_LANES_SSE2)
    if (simdLevel >= int32_t(SimdLevel::sse2)) {
        const bool ring = (osc.ringMod & 1) != 0;
        switch (OscillatorMode(osc.mode & 7)) {
        case OscillatorMode::sine:
            if (ring) renderSine4<true>(osc, buffer, count);
            else renderSine4<false>(osc, buffer, count);
            return;
        case OscillatorMode::fm:
            if (ring) renderFm4<true>(osc, buffer, count);
            else renderFm4<false>(osc, buffer, count);
            return;
        default: break;
        }
    }
#endif
    (void)simdLevel;
    osc.render(buffer, count);
}
