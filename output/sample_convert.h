// Float samples to the ring's signed 16-bit samples: master volume, nearest with ties to
// even, and a clip level a little below full scale. Shared by the live output and the
// offline renderer so both produce the same bytes.
#pragma once
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#endif

inline constexpr float outputScale = 32768.0f;       // 16-bit value of full scale 1.0 at volume 1
inline constexpr int32_t sampleClipLevel = 32600;   // not 32,767: full scale 1.0 gives 32,600

// volumeScale is outputScale x the master volume. The product is formed exactly in double (two
// 24-bit mantissas fit in 53 bits). NaN gives -32,600, as an overflowing conversion would.
inline int16_t convertSample(float sample, float volumeScale) {
    double x = double(sample) * double(volumeScale);
    if (x != x) return int16_t(-sampleClipLevel);
    if (x >= double(sampleClipLevel)) return int16_t(sampleClipLevel);
    if (x <= double(-sampleClipLevel)) return int16_t(-sampleClipLevel);
    int32_t i = int32_t(x);                 // toward zero; |x| < 32,600 here
    double fraction = x - double(i);        // exact, in (-1, 1)
    if (fraction > 0.5 || (fraction == 0.5 && (i & 1) != 0)) ++i;
    else if (fraction < -0.5 || (fraction == -0.5 && (i & 1) != 0)) --i;
    return int16_t(i);
}

// count samples through convertSample into out as little-endian 16-bit values (out needs no
// alignment). With SSE2 four at a time: the product is exact in double either way, the clamps
// send NaN to -32,600 as the scalar path does, and the conversion rounds ties to even under
// round-to-nearest, so it is taken only in that mode.
inline void convertSamples(const float* in, void* out, uint32_t count, float volumeScale) {
    uint8_t* bytes = static_cast<uint8_t*>(out);
    uint32_t i = 0;
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    if ((_mm_getcsr() & 0x6000u) == 0) {
        const __m128d scale = _mm_set1_pd(double(volumeScale));
        const __m128d low = _mm_set1_pd(double(-sampleClipLevel));
        const __m128d high = _mm_set1_pd(double(sampleClipLevel));
        for (; i + 4 <= count; i += 4) {
            const __m128 f = _mm_loadu_ps(in + i);
            __m128d a = _mm_mul_pd(_mm_cvtps_pd(f), scale);
            __m128d b = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), scale);
            a = _mm_min_pd(_mm_max_pd(a, low), high);   // max gives its second operand for NaN
            b = _mm_min_pd(_mm_max_pd(b, low), high);
            const __m128i n = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a), _mm_cvtpd_epi32(b));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 2 * i), _mm_packs_epi32(n, n));
        }
    }
#endif
    for (; i < count; ++i) {
        const uint16_t value = uint16_t(convertSample(in[i], volumeScale));
        bytes[2 * i] = uint8_t(value);
        bytes[2 * i + 1] = uint8_t(value >> 8);
    }
}
