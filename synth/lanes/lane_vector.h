// Float vectors of one, four (SSE2) and eight (AVX) lanes behind one interface, for kernels
// written once and instantiated per instruction set. Each operation is the IEEE single
// operation of every lane, so a lane computes exactly what the scalar code computes.
#pragma once
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define CANTO_LANES_SSE2 1
#include <immintrin.h>
#endif

// Internal linkage on purpose: a file built for AVX2 includes this too, and its copies of
// these inline functions must never be picked for code that runs on any processor.
namespace {

struct LaneScalar {
    static constexpr int width = 1;
    float v;
    static LaneScalar set1(float x) { return {x}; }
    static LaneScalar load(const float* p) { return {*p}; }
    void store(float* p) const { *p = v; }
    static LaneScalar gather(const float* const* p, int i) { return {p[0][i]}; }
    void scatter(float* const* p, int i) const { p[0][i] = v; }
    // Samples i .. i + width - 1 of the buffers p[0 .. width - 1]: out[j] holds sample i + j
    // of every buffer, one per lane; and back.
    static void gatherBlock(const float* const* p, int i, LaneScalar* out) { out[0] = {p[0][i]}; }
    static void scatterBlock(float* const* p, int i, const LaneScalar* in) { p[0][i] = in[0].v; }
    // The bit patterns of a and b combined; masks are all ones or all zeros per lane.
    static LaneScalar bits(uint32_t b) {
        LaneScalar r;
        std::memcpy(&r.v, &b, sizeof b);
        return r;
    }
    uint32_t bits() const {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    friend LaneScalar operator+(LaneScalar a, LaneScalar b) { return {a.v + b.v}; }
    friend LaneScalar operator-(LaneScalar a, LaneScalar b) { return {a.v - b.v}; }
    friend LaneScalar operator*(LaneScalar a, LaneScalar b) { return {a.v * b.v}; }
    friend LaneScalar operator&(LaneScalar a, LaneScalar b) { return bits(a.bits() & b.bits()); }
    friend LaneScalar operator|(LaneScalar a, LaneScalar b) { return bits(a.bits() | b.bits()); }
    // mask ? a : b
    static LaneScalar select(LaneScalar mask, LaneScalar a, LaneScalar b) {
        return bits((mask.bits() & a.bits()) | (~mask.bits() & b.bits()));
    }
    // Noise generator states, one per lane: nextRandom, and the top 23 bits as a float.
    struct Seeds {
        uint32_t s;
        static Seeds load(const uint32_t* p) { return {*p}; }
        void store(uint32_t* p) const { *p = s; }
        void next() { s = s * 196314165u + 907633515u; }
        LaneScalar top23() const { return {float(int32_t(s >> 9))}; }
    };
};

#if defined(CANTO_LANES_SSE2)
// Two floats at p, which need only a float's alignment, to and from the low or high half of a
// vector (the intrinsics taking a double pointer would read a double there).
inline __m128d loadFloatPair(const float* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return _mm_set_sd(d);
}
inline __m128d loadFloatPairHigh(__m128d low, const float* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return _mm_loadh_pd(low, &d);
}
inline void storeFloatPair(float* p, __m128d v) {
    double d;
    _mm_store_sd(&d, v);
    std::memcpy(p, &d, sizeof d);
}
inline void storeFloatPairHigh(float* p, __m128d v) {
    double d;
    _mm_storeh_pd(&d, v);
    std::memcpy(p, &d, sizeof d);
}

struct LaneSse2 {
    static constexpr int width = 4;
    __m128 v;
    static LaneSse2 set1(float x) { return {_mm_set1_ps(x)}; }
    static LaneSse2 load(const float* p) { return {_mm_loadu_ps(p)}; }
    void store(float* p) const { _mm_storeu_ps(p, v); }
    // Sample i of the buffers p[0..3], one per lane, and back.
    static LaneSse2 gather(const float* const* p, int i) { return {_mm_setr_ps(p[0][i], p[1][i], p[2][i], p[3][i])}; }
    void scatter(float* const* p, int i) const {
        alignas(16) float t[4];
        _mm_store_ps(t, v);
        for (int k = 0; k < 4; ++k) p[k][i] = t[k];
    }
    static void gatherBlock(const float* const* p, int i, LaneSse2* out) {
        __m128 r0 = _mm_loadu_ps(p[0] + i), r1 = _mm_loadu_ps(p[1] + i), r2 = _mm_loadu_ps(p[2] + i),
               r3 = _mm_loadu_ps(p[3] + i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        out[0].v = r0;
        out[1].v = r1;
        out[2].v = r2;
        out[3].v = r3;
    }
    static void scatterBlock(float* const* p, int i, const LaneSse2* in) {
        __m128 r0 = in[0].v, r1 = in[1].v, r2 = in[2].v, r3 = in[3].v;
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(p[0] + i, r0);
        _mm_storeu_ps(p[1] + i, r1);
        _mm_storeu_ps(p[2] + i, r2);
        _mm_storeu_ps(p[3] + i, r3);
    }
    friend LaneSse2 operator+(LaneSse2 a, LaneSse2 b) { return {_mm_add_ps(a.v, b.v)}; }
    friend LaneSse2 operator-(LaneSse2 a, LaneSse2 b) { return {_mm_sub_ps(a.v, b.v)}; }
    friend LaneSse2 operator*(LaneSse2 a, LaneSse2 b) { return {_mm_mul_ps(a.v, b.v)}; }
    friend LaneSse2 operator&(LaneSse2 a, LaneSse2 b) { return {_mm_and_ps(a.v, b.v)}; }
    friend LaneSse2 operator|(LaneSse2 a, LaneSse2 b) { return {_mm_or_ps(a.v, b.v)}; }
    static LaneSse2 select(LaneSse2 mask, LaneSse2 a, LaneSse2 b) {
        return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
    }
    // b where mask is clear
    static LaneSse2 andNot(LaneSse2 mask, LaneSse2 b) { return {_mm_andnot_ps(mask.v, b.v)}; }
    struct Seeds {
        __m128i s;
        static Seeds load(const uint32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
        void store(uint32_t* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), s); }
        void next() {
            // The low 32 bits of the products, from SSE2's two 32 x 32 -> 64 multiplies.
            const __m128i m = _mm_set1_epi32(196314165);
            const __m128i even = _mm_mul_epu32(s, m);
            const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(s, 32), m);
            const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                       _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
            s = _mm_add_epi32(product, _mm_set1_epi32(907633515));
        }
        LaneSse2 top23() const { return {_mm_cvtepi32_ps(_mm_srli_epi32(s, 9))}; }
    };
    // For the sine kernels: comparisons as masks, division, truncation, phases as integer
    // lanes, and products and sums with a double constant rounded once to float.
    friend LaneSse2 operator/(LaneSse2 a, LaneSse2 b) { return {_mm_div_ps(a.v, b.v)}; }
    static LaneSse2 less(LaneSse2 a, LaneSse2 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
    static LaneSse2 lessEqual(LaneSse2 a, LaneSse2 b) { return {_mm_cmple_ps(a.v, b.v)}; }
    static LaneSse2 notLess(LaneSse2 a, LaneSse2 b) { return {_mm_cmpnlt_ps(a.v, b.v)}; }   // NaN: true
    static LaneSse2 bitsOf(uint32_t b) { return {_mm_castsi128_ps(_mm_set1_epi32(int32_t(b)))}; }
    // Toward zero for |x| < 2^31 (the caller keeps larger values), sign of zero dropped.
    static LaneSse2 truncateSmall(LaneSse2 x) { return {_mm_cvtepi32_ps(_mm_cvttps_epi32(x.v))}; }
    // truncFloat of every lane: toward zero keeping the sign of zero; from 2^23 up (and inf,
    // NaN) the value itself.
    static LaneSse2 truncate(LaneSse2 x) {
        const LaneSse2 sign = bitsOf(0x80000000u);
        const LaneSse2 magnitude = x & bitsOf(0x7FFFFFFFu);
        const LaneSse2 whole = truncateSmall(x) | (x & sign);
        return select(notLess(magnitude, set1(8388608.0f)), x, whole);
    }
    struct Phases {
        __m128i p;
        static Phases ramp(uint32_t phase, uint32_t inc) {
            return {_mm_setr_epi32(int32_t(phase), int32_t(phase + inc), int32_t(phase + 2 * inc), int32_t(phase + 3 * inc))};
        }
        void advance(uint32_t step) { p = _mm_add_epi32(p, _mm_set1_epi32(int32_t(step))); }
        uint32_t first() const { return uint32_t(_mm_cvtsi128_si32(p)); }
        // float(int32(p >> shift)), exact while the value is below 2^24
        LaneSse2 shiftedToFloat(int shift) const { return {_mm_cvtepi32_ps(_mm_srli_epi32(p, shift))}; }
        // The bits (p >> shift) | exponent as a float: with shift >= 9 the shifted phase fills
        // the mantissa only, so with the exponent of 1 it is exactly 1 + (p >> shift) / 2^23,
        // with that of 2 twice that; and the same of the sine's quarter-turn fold (q = p + 2^30,
        // ~q where its top bit is set) shifted by 8, which is below 2^23 as the fold clears the
        // top bit.
        LaneSse2 withExponent(int shift, uint32_t exponent) const {
            return {_mm_castsi128_ps(_mm_or_si128(_mm_srli_epi32(p, shift), _mm_set1_epi32(int32_t(exponent))))};
        }
        LaneSse2 foldedWithExponent(uint32_t exponent) const {
            __m128i q = _mm_add_epi32(p, _mm_set1_epi32(0x40000000));
            q = _mm_xor_si128(q, _mm_srai_epi32(q, 31));
            return {_mm_castsi128_ps(_mm_or_si128(_mm_srli_epi32(q, 8), _mm_set1_epi32(int32_t(exponent))))};
        }
        // For the exact-mean kernels: p - step, and the lanes where p < bound (unsigned) as a
        // mask; SSE2 compares signed only, so both sides have their top bit flipped.
        Phases minus(uint32_t step) const { return {_mm_sub_epi32(p, _mm_set1_epi32(int32_t(step)))}; }
        LaneSse2 below(uint32_t bound) const {
            const __m128i flipped = _mm_xor_si128(p, _mm_set1_epi32(int32_t(0x80000000u)));
            return {_mm_castsi128_ps(_mm_cmplt_epi32(flipped, _mm_set1_epi32(int32_t(bound ^ 0x80000000u))))};
        }
    };
    static constexpr bool fusedMultiplyAdd = false;   // products with a constant through mulDouble
    // Products and sums with a double constant, each rounded once to float: for values where
    // that single cast is the single rounding of the exact result.
    static LaneSse2 mulDouble(LaneSse2 a, double b) {
        const __m128d c = _mm_set1_pd(b);
        const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(a.v), c);
        const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a.v, a.v)), c);
        return {_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi))};
    }
    static LaneSse2 addDouble(LaneSse2 a, double b) {
        const __m128d c = _mm_set1_pd(b);
        const __m128d lo = _mm_add_pd(_mm_cvtps_pd(a.v), c);
        const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a.v, a.v)), c);
        return {_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi))};
    }
};
#endif

#if defined(__AVX__)
struct LaneAvx {
    static constexpr int width = 8;
    __m256 v;
    static LaneAvx set1(float x) { return {_mm256_set1_ps(x)}; }
    static LaneAvx load(const float* p) { return {_mm256_loadu_ps(p)}; }
    void store(float* p) const { _mm256_storeu_ps(p, v); }
    static LaneAvx gather(const float* const* p, int i) {
        return {_mm256_setr_ps(p[0][i], p[1][i], p[2][i], p[3][i], p[4][i], p[5][i], p[6][i], p[7][i])};
    }
    void scatter(float* const* p, int i) const {
        alignas(32) float t[8];
        _mm256_store_ps(t, v);
        for (int k = 0; k < 8; ++k) p[k][i] = t[k];
    }
    // An 8 x 8 transpose: unpack pairs, then quads, then swap 128-bit halves.
    static void transpose(__m256* r) {
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
        r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
        r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
        r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
        r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
        r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
        r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
        r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
    }
    static void gatherBlock(const float* const* p, int i, LaneAvx* out) {
        __m256 r[8];
        for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(p[k] + i);
        transpose(r);
        for (int k = 0; k < 8; ++k) out[k].v = r[k];
    }
    static void scatterBlock(float* const* p, int i, const LaneAvx* in) {
        __m256 r[8];
        for (int k = 0; k < 8; ++k) r[k] = in[k].v;
        transpose(r);
        for (int k = 0; k < 8; ++k) _mm256_storeu_ps(p[k] + i, r[k]);
    }
    friend LaneAvx operator+(LaneAvx a, LaneAvx b) { return {_mm256_add_ps(a.v, b.v)}; }
    friend LaneAvx operator-(LaneAvx a, LaneAvx b) { return {_mm256_sub_ps(a.v, b.v)}; }
    friend LaneAvx operator*(LaneAvx a, LaneAvx b) { return {_mm256_mul_ps(a.v, b.v)}; }
    friend LaneAvx operator&(LaneAvx a, LaneAvx b) { return {_mm256_and_ps(a.v, b.v)}; }
    friend LaneAvx operator|(LaneAvx a, LaneAvx b) { return {_mm256_or_ps(a.v, b.v)}; }
    static LaneAvx select(LaneAvx mask, LaneAvx a, LaneAvx b) { return {_mm256_blendv_ps(b.v, a.v, mask.v)}; }
    static LaneAvx andNot(LaneAvx mask, LaneAvx b) { return {_mm256_andnot_ps(mask.v, b.v)}; }
#if defined(__AVX2__)
    struct Seeds {
        __m256i s;
        static Seeds load(const uint32_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
        void store(uint32_t* p) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), s); }
        void next() {
            s = _mm256_add_epi32(_mm256_mullo_epi32(s, _mm256_set1_epi32(196314165)), _mm256_set1_epi32(907633515));
        }
        LaneAvx top23() const { return {_mm256_cvtepi32_ps(_mm256_srli_epi32(s, 9))}; }
    };
    friend LaneAvx operator/(LaneAvx a, LaneAvx b) { return {_mm256_div_ps(a.v, b.v)}; }
    static LaneAvx less(LaneAvx a, LaneAvx b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
    static LaneAvx lessEqual(LaneAvx a, LaneAvx b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)}; }
    static LaneAvx bitsOf(uint32_t b) { return {_mm256_castsi256_ps(_mm256_set1_epi32(int32_t(b)))}; }
    // The rounding instruction's truncation keeps the sign of zero and returns large values,
    // infinities and quiet NaNs as they are; the kernels truncate quotients, never a
    // signalling NaN.
    static LaneAvx truncate(LaneAvx x) { return {_mm256_round_ps(x.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)}; }
    struct Phases {
        __m256i p;
        static Phases ramp(uint32_t phase, uint32_t inc) {
            return {_mm256_add_epi32(_mm256_set1_epi32(int32_t(phase)),
                                     _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                        _mm256_set1_epi32(int32_t(inc))))};
        }
        void advance(uint32_t step) { p = _mm256_add_epi32(p, _mm256_set1_epi32(int32_t(step))); }
        uint32_t first() const { return uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(p))); }
        LaneAvx shiftedToFloat(int shift) const { return {_mm256_cvtepi32_ps(_mm256_srli_epi32(p, shift))}; }
        LaneAvx withExponent(int shift, uint32_t exponent) const {
            return {_mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(p, shift), _mm256_set1_epi32(int32_t(exponent))))};
        }
        LaneAvx foldedWithExponent(uint32_t exponent) const {
            __m256i q = _mm256_add_epi32(p, _mm256_set1_epi32(0x40000000));
            q = _mm256_xor_si256(q, _mm256_srai_epi32(q, 31));
            return {_mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(q, 8), _mm256_set1_epi32(int32_t(exponent))))};
        }
        Phases minus(uint32_t step) const { return {_mm256_sub_epi32(p, _mm256_set1_epi32(int32_t(step)))}; }
        LaneAvx below(uint32_t bound) const {
            const __m256i flipped = _mm256_xor_si256(p, _mm256_set1_epi32(int32_t(0x80000000u)));
            return {_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(bound ^ 0x80000000u)), flipped))};
        }
    };
#if defined(__FMA__)
    // a * high + a * low with the first product exact and one rounding: for a product with a
    // 64-bit constant split into the float nearest to it and the float nearest to the rest,
    // where that is the single rounding of the exact product.
    static constexpr bool fusedMultiplyAdd = true;
    static LaneAvx mulSplit(LaneAvx a, float high, float low) {
        return {_mm256_fmadd_ps(a.v, _mm256_set1_ps(high), _mm256_mul_ps(a.v, _mm256_set1_ps(low)))};
    }
#else
    static constexpr bool fusedMultiplyAdd = false;
#endif
    static LaneAvx mulDouble(LaneAvx a, double b) {
        const __m256d c = _mm256_set1_pd(b);
        const __m256d lo = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a.v)), c);
        const __m256d hi = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(a.v, 1)), c);
        return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1)};
    }
    static LaneAvx addDouble(LaneAvx a, double b) {
        const __m256d c = _mm256_set1_pd(b);
        const __m256d lo = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a.v)), c);
        const __m256d hi = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(a.v, 1)), c);
        return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1)};
    }
#endif
};
#endif

} // namespace
