// The mixing kernels' choice by instruction set.
#include "synth/lanes/mix_lanes.h"

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/mix_lane_kernel.h"
#include "synth/modules/dsp.h"

// Sends a finiteness check, the voices' gain ramps and the panned stereo sum of voices to kernels
// picked by the build and simdLevel. The check and the ramps give the whole job to one kernel, the
// ramps after filling their lanes up to full vectors. mixRows instead hands a sample position down
// from the widest kernel to the narrowest, each starting where the one before stopped, and joins
// their verdicts on finiteness.
bool allFiniteLanes(const float* values, int count, int32_t simdLevel) {
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) return allFiniteAvx2(values, count);
#endif
    (void)simdLevel;
    return allFinite(values, count);
}

void rampGains(float* gains, float* steps, float* const* rows, float* ends, int lanes, int count, int32_t simdLevel) {
    (void)simdLevel;
    if (lanes <= 0) return;
    int width = 1;
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) width = 8;
#endif
    // Builds for size (the 32-bit Windows program, which has a size bound) ramp one voice at
    // a time.
#if defined(CANTO_LANES_SSE2) && !defined(__OPTIMIZE_SIZE__)
    if (width == 1 && simdLevel >= int32_t(SimdLevel::sse2)) width = 4;
#endif
    // Copies of the last lane compute and store its own gains again.
    float* const* padded = rows;
    float* paddedRows[maxRampLanes + 7];
    // Rounded up to full vectors: 5 lanes at width 8 give (5 + 7) / 8 * 8 = 8. At width 1 this
    // equals lanes and nothing is padded.
    const int whole = (lanes + width - 1) / width * width;
    if (whole != lanes) {
        // The caller's row table stays as it is. In a local copy the spare lanes point at the last
        // voice's row, so lanes 5 to 7 of 8 write row 4 again with equal values. gains and steps
        // are extended in place.
        for (int k = 0; k < whole; ++k) paddedRows[k] = rows[k < lanes ? k : lanes - 1];
        for (int k = lanes; k < whole; ++k) {
            gains[k] = gains[lanes - 1];
            steps[k] = steps[lanes - 1];
        }
        padded = paddedRows;
    }
#if defined(CANTO_LANES_AVX2)
    if (width == 8) {
        rampGainsAvx2(gains, steps, padded, ends, whole, count);
        return;
    }
#endif
#if defined(CANTO_LANES_SSE2) && !defined(__OPTIMIZE_SIZE__)
    if (width == 4) {
        rampGainKernel<LaneSse2>(gains, steps, padded, ends, whole, count);
        return;
    }
#endif
    rampGainKernel<LaneScalar>(gains, steps, padded, ends, whole, count);
}

namespace {

// mixRows from sample from on, one sample at a time.
bool mixRowsOneByOne(const float* const* signals, const float* const* gainRows, const float* left, const float* right,
                     int n, float* channelBuffer, int from, int count) {
    uint32_t bad = 0;
    for (int i = from; i < count; ++i) {
        float l = 0.0f, r = 0.0f;
        for (int k = 0; k < n; ++k) {
            const float s = signals[k][i] * gainRows[k][i];
            l += s * left[k];
            r += s * right[k];
        }
        // x - x is 0 for a finite x and NaN otherwise, so one bad sum leaves bits set here while
        // the mixing runs on to the end.
        bad |= floatBits(l - l) | floatBits(r - r);
        channelBuffer[2 * i] = l;
        channelBuffer[2 * i + 1] = r;
    }
    return bad == 0;
}

#if defined(CANTO_LANES_SSE2)
// mixRows four samples at a time from sample from on; returns the first sample not mixed.
int mixRowsFours(const float* const* signals, const float* const* gainRows, const float* left, const float* right,
                 int n, float* channelBuffer, int from, int count, bool& finite) {
    __m128 bad = _mm_setzero_ps();   // the or of every x - x, 0 while all are finite
    int i = from;
    for (; i + 4 <= count; i += 4) {
        __m128 l = _mm_setzero_ps(), r = _mm_setzero_ps();
        for (int k = 0; k < n; ++k) {
            const __m128 s = _mm_mul_ps(_mm_loadu_ps(signals[k] + i), _mm_loadu_ps(gainRows[k] + i));
            l = _mm_add_ps(l, _mm_mul_ps(s, _mm_set1_ps(left[k])));
            r = _mm_add_ps(r, _mm_mul_ps(s, _mm_set1_ps(right[k])));
        }
        bad = _mm_or_ps(bad, _mm_or_ps(_mm_sub_ps(l, l), _mm_sub_ps(r, r)));
        // The unpacks give l0 r0 l1 r1 and l2 r2 l3 r3, which is already frame order.
        _mm_storeu_ps(channelBuffer + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(channelBuffer + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
    // The mask is 0xFFFF only when every bit of bad is 0. Joining with the old value keeps a false
    // from the kernel before.
    finite = finite && _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(bad), _mm_setzero_si128())) == 0xFFFF;
    return i;
}
#endif

} // namespace

bool mixRows(const float* const* signals, const float* const* gainRows, const float* left, const float* right, int n,
             float* channelBuffer, int count, int32_t simdLevel) {
    int done = 0;
    bool finite = true;
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2))
        done = mixRowsAvx2(signals, gainRows, left, right, n, channelBuffer, count, finite);
#endif
#if defined(CANTO_LANES_SSE2)
    // At the AVX2 level this takes up the remainder: of 23 samples, 16 are mixed above, 4 here and
    // 3 one by one.
    if (simdLevel >= int32_t(SimdLevel::sse2))
        done = mixRowsFours(signals, gainRows, left, right, n, channelBuffer, done, count, finite);
#endif
    (void)simdLevel;
    // The call stands before && so that the last samples are mixed even when finite is already
    // false.
    return mixRowsOneByOne(signals, gainRows, left, right, n, channelBuffer, done, count) && finite;
}
