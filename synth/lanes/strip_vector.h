// Float and 32-bit integer vectors of four (SSE2) and eight (AVX2) lanes for the strip
// effects' kernels: each operation is the IEEE single or two's-complement operation of every
// lane, so a lane computes exactly what the scalar code computes.
#pragma once
#include <cstdint>

#include "synth/lanes/lane_vector.h"

// Internal linkage, as in lane_vector.h: the AVX2 file's copies must never serve other code.
namespace {

#if defined(CANTO_LANES_SSE2)
struct StripSse2 {
    static constexpr int width = 4;
    using F = __m128;
    using I = __m128i;

    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    static F set1(float x) { return _mm_set1_ps(x); }
    static I set1i(uint32_t x) { return _mm_set1_epi32(int32_t(x)); }
    static I ramp(uint32_t start, uint32_t step) {
        return _mm_setr_epi32(int32_t(start), int32_t(start + step), int32_t(start + 2 * step),
                              int32_t(start + 3 * step));
    }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }
    static F minOf(F a, F b) { return _mm_min_ps(a, b); }   // a < b ? a : b
    static F maxOf(F a, F b) { return _mm_max_ps(a, b); }   // a > b ? a : b
    static F less(F a, F b) { return _mm_cmplt_ps(a, b); }
    static F unordered(F a, F b) { return _mm_cmpunord_ps(a, b); }
    static F ordered(F a, F b) { return _mm_cmpord_ps(a, b); }
    static F andf(F a, F b) { return _mm_and_ps(a, b); }
    static F xorf(F a, F b) { return _mm_xor_ps(a, b); }
    static F select(F mask, F a, F b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

    static F asFloat(I v) { return _mm_castsi128_ps(v); }
    static I asInt(F v) { return _mm_castps_si128(v); }
    static I addi(I a, I b) { return _mm_add_epi32(a, b); }
    static I subi(I a, I b) { return _mm_sub_epi32(a, b); }
    static I andi(I a, I b) { return _mm_and_si128(a, b); }
    static I ori(I a, I b) { return _mm_or_si128(a, b); }
    static I xori(I a, I b) { return _mm_xor_si128(a, b); }
    template <int n> static I shiftLeft(I a) { return _mm_slli_epi32(a, n); }
    template <int n> static I shiftRight(I a) { return _mm_srli_epi32(a, n); }
    template <int n> static I shiftRightSigned(I a) { return _mm_srai_epi32(a, n); }
    static I greater(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    static I lessi(I a, I b) { return _mm_cmplt_epi32(a, b); }
    static I selecti(I mask, I a, I b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
    static bool anyi(I mask) { return _mm_movemask_epi8(mask) != 0; }
    // Nearest under the current rounding mode, 0x80000000 on overflow: roundToInt32 per lane.
    static I roundToInt(F v) { return _mm_cvtps_epi32(v); }
    static F toFloat(I v) { return _mm_cvtepi32_ps(v); }
    // The low and high words of each lane's 64-bit product a * b, from SSE2's two 32 x 32 -> 64
    // multiplies (lanes 0 and 2, then 1 and 3).
    static void multiplyWide(I a, I b, I& low, I& high) {
        const __m128i even = _mm_mul_epu32(a, b);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        low = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                 _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
        high = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 3, 1)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 3, 1)));
    }
    static I multiplyLow(I a, I b) {
        I low, high;
        multiplyWide(a, b, low, high);
        return low;
    }
    static uint32_t firstLane(I v) { return uint32_t(_mm_cvtsi128_si32(v)); }
    static F gather(const float* base, I index) {
        alignas(16) int32_t k[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(k), index);
        return _mm_setr_ps(base[k[0]], base[k[1]], base[k[2]], base[k[3]]);
    }
    // 2 * width interleaved floats into their even and odd ones, and back.
    static void deinterleave(const float* p, F& even, F& odd) {
        const F a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
        even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void interleave(float* p, F even, F odd) {
        _mm_storeu_ps(p, _mm_unpacklo_ps(even, odd));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(even, odd));
    }
    static F sqrt(F v) { return _mm_sqrt_ps(v); }
    // Lanes 2k and 2k + 1 swapped; lane 2k in both.
    static F swapPairs(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }
    static F duplicateEven(F v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0)); }
    // Lanes 2k and 2k + 1 from and to the two floats at p[k].
    static F loadPairs(const float* const* p) {
        return _mm_castpd_ps(loadFloatPairHigh(loadFloatPair(p[0]), p[1]));
    }
    static void storePairs(float* const* p, F v) {
        storeFloatPair(p[0], _mm_castps_pd(v));
        storeFloatPairHigh(p[1], _mm_castps_pd(v));
    }
    // Rows of width / 2 float pairs (say, consecutive stereo frames of one channel each)
    // into columns (one frame of every channel) and back: the pairs' transpose.
    static void transposePairs(F* rows) {
        const F a = rows[0], b = rows[1];
        rows[0] = _mm_movelh_ps(a, b);
        rows[1] = _mm_movehl_ps(b, a);
    }
};
#endif

#if defined(__AVX2__)
// The two sides of one stereo unit in the low lanes of a four-lane vector, in the AVX2 build:
// the same operations in their three-operand forms, and a blend for the selection.
struct StripPairAvx2 : StripSse2 {
    static F select(F mask, F a, F b) { return _mm_blendv_ps(b, a, mask); }
};

struct StripAvx2 {
    static constexpr int width = 8;
    using F = __m256;
    using I = __m256i;

    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F set1(float x) { return _mm256_set1_ps(x); }
    static I set1i(uint32_t x) { return _mm256_set1_epi32(int32_t(x)); }
    static I ramp(uint32_t start, uint32_t step) {
        return _mm256_add_epi32(_mm256_set1_epi32(int32_t(start)),
                                _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                   _mm256_set1_epi32(int32_t(step))));
    }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F minOf(F a, F b) { return _mm256_min_ps(a, b); }
    static F maxOf(F a, F b) { return _mm256_max_ps(a, b); }
    static F less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static F unordered(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
    static F ordered(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_ORD_Q); }
    static F andf(F a, F b) { return _mm256_and_ps(a, b); }
    static F xorf(F a, F b) { return _mm256_xor_ps(a, b); }
    static F select(F mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }

    static F asFloat(I v) { return _mm256_castsi256_ps(v); }
    static I asInt(F v) { return _mm256_castps_si256(v); }
    static I addi(I a, I b) { return _mm256_add_epi32(a, b); }
    static I subi(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I andi(I a, I b) { return _mm256_and_si256(a, b); }
    static I ori(I a, I b) { return _mm256_or_si256(a, b); }
    static I xori(I a, I b) { return _mm256_xor_si256(a, b); }
    template <int n> static I shiftLeft(I a) { return _mm256_slli_epi32(a, n); }
    template <int n> static I shiftRight(I a) { return _mm256_srli_epi32(a, n); }
    template <int n> static I shiftRightSigned(I a) { return _mm256_srai_epi32(a, n); }
    static I greater(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    static I lessi(I a, I b) { return _mm256_cmpgt_epi32(b, a); }
    static I selecti(I mask, I a, I b) { return _mm256_blendv_epi8(b, a, mask); }
    static bool anyi(I mask) { return !_mm256_testz_si256(mask, mask); }
    static I roundToInt(F v) { return _mm256_cvtps_epi32(v); }
    static F toFloat(I v) { return _mm256_cvtepi32_ps(v); }
    // The odd lanes' products lie with their high words in place and the even lanes' with
    // their low words: one shift and one blend each put the words together.
    static void multiplyWide(I a, I b, I& low, I& high) {
        const __m256i even = _mm256_mul_epu32(a, b);
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
        low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
        high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    }
    static I multiplyLow(I a, I b) { return _mm256_mullo_epi32(a, b); }
    static uint32_t firstLane(I v) { return uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(v))); }
    // Lane by lane: the gather instruction is slower than eight loads on some processors.
    static F gather(const float* base, I index) {
        alignas(32) int32_t k[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(k), index);
        return _mm256_setr_ps(base[k[0]], base[k[1]], base[k[2]], base[k[3]], base[k[4]], base[k[5]], base[k[6]],
                              base[k[7]]);
    }
    static void deinterleave(const float* p, F& even, F& odd) {
        const F a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
        // Within each half: a0 a2 b0 b2 | a4 a6 b4 b6; then the 64-bit pieces in order.
        const F e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const F o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        even = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0)));
        odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    static void interleave(float* p, F even, F odd) {
        const F lo = _mm256_unpacklo_ps(even, odd), hi = _mm256_unpackhi_ps(even, odd);
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    static F sqrt(F v) { return _mm256_sqrt_ps(v); }
    static F swapPairs(F v) { return _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)); }
    static F duplicateEven(F v) { return _mm256_moveldup_ps(v); }
    static F loadPairs(const float* const* p) {
        const __m128d low = loadFloatPairHigh(loadFloatPair(p[0]), p[1]);
        const __m128d high = loadFloatPairHigh(loadFloatPair(p[2]), p[3]);
        return _mm256_castpd_ps(_mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1));
    }
    static void storePairs(float* const* p, F v) {
        const __m128d low = _mm_castps_pd(_mm256_castps256_ps128(v));
        const __m128d high = _mm_castps_pd(_mm256_extractf128_ps(v, 1));
        storeFloatPair(p[0], low);
        storeFloatPairHigh(p[1], low);
        storeFloatPair(p[2], high);
        storeFloatPairHigh(p[3], high);
    }
    static void transposePairs(F* rows) {
        const __m256d r0 = _mm256_castps_pd(rows[0]), r1 = _mm256_castps_pd(rows[1]);
        const __m256d r2 = _mm256_castps_pd(rows[2]), r3 = _mm256_castps_pd(rows[3]);
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        rows[0] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
        rows[1] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
        rows[2] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
        rows[3] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
    }
};
#endif

} // namespace
