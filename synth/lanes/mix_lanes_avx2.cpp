// The mixing kernels built for AVX2; compiled with AVX2 enabled and called only where the
// processor has it.
#if defined(__AVX2__)
#include <immintrin.h>

#include "synth/lanes/mix_lane_kernel.h"
#include "synth/lanes/mix_lanes.h"

// Runs the mixing steps on eight floats at a time, with unaligned loads and stores. addToBusesAvx2
// and mixRowsAvx2 stop at the last whole group of eight and return where they stopped, so their
// caller must do the rest; allFiniteAvx2 finishes its own tail, and rampGainsAvx2 covers all count
// samples. The buses are added to, whereas mixRowsAvx2 overwrites the channel buffer. Finiteness
// is gathered in a running or of x - x and tested once, after the vector loops.
int addToBusesAvx2(const float* channelBuffer, float* aux1Buffer, float* aux2Buffer, float* masterBuffer, int count,
                   float send1, float send2, float volume) {
    const __m256 g1 = _mm256_set1_ps(send1), g2 = _mm256_set1_ps(send2), gain = _mm256_set1_ps(volume);
    // With both sends at 0 the sum of the sides isn't needed, and neither aux buffer is read or
    // written.
    const bool sends = send1 != 0.0f || send2 != 0.0f;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Four interleaved frames each: frames0 holds frames i to i + 3, frames4 the next four.
        const __m256 frames0 = _mm256_loadu_ps(channelBuffer + 2 * i), frames4 = _mm256_loadu_ps(channelBuffer + 2 * i + 8);
        if (sends) {
            // the sides in lanes 0 1 4 5 2 3 6 7 of the frames, their sums back in order
            const __m256 mixed = _mm256_add_ps(_mm256_shuffle_ps(frames0, frames4, _MM_SHUFFLE(2, 0, 2, 0)),
                                               _mm256_shuffle_ps(frames0, frames4, _MM_SHUFFLE(3, 1, 3, 1)));
            // Moves the sums as pairs: 01 45 23 67 becomes 01 23 45 67, so that each lands on its
            // own sample of the mono buses.
            const __m256 sum = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
            if (send1 != 0.0f)
                _mm256_storeu_ps(aux1Buffer + i, _mm256_add_ps(_mm256_loadu_ps(aux1Buffer + i), _mm256_mul_ps(sum, g1)));
            if (send2 != 0.0f)
                _mm256_storeu_ps(aux2Buffer + i, _mm256_add_ps(_mm256_loadu_ps(aux2Buffer + i), _mm256_mul_ps(sum, g2)));
        }
        float* m = masterBuffer + 2 * i;
        // The master has the channel's interleaved layout, so no reordering is needed. A frame of
        // 0.5 and 0.25 at volume 0.5 adds 0.25 and 0.125; at send1 0.5 it adds 0.75 * 0.5 = 0.375
        // to aux1.
        _mm256_storeu_ps(m, _mm256_add_ps(_mm256_loadu_ps(m), _mm256_mul_ps(frames0, gain)));
        _mm256_storeu_ps(m + 8, _mm256_add_ps(_mm256_loadu_ps(m + 8), _mm256_mul_ps(frames4, gain)));
    }
    return i;
}

// The kernel works on lanes / width vectors and drops a remainder, so lanes must already be a
// whole multiple of the vector width, as rampGains passes it: 13 voices arrive here as 16 lanes.
void rampGainsAvx2(const float* gains, const float* steps, float* const* rows, float* ends, int lanes, int count) {
    rampGainKernel<LaneAvx>(gains, steps, rows, ends, lanes, count);
}

// Both sides of eight frames in sample order, then interleaved: the unpacks give frames
// 0 1 4 5 and 2 3 6 7, put in order by swapping halves.
int mixRowsAvx2(const float* const* signals, const float* const* gainRows, const float* left, const float* right, int n,
                float* channelBuffer, int count, bool& finite) {
    __m256 bad = _mm256_setzero_ps();   // the or of every x - x, 0 while all are finite
    int i = 0;
    // Sixteen samples at a time: four chains of additions side by side, each voice's gains
    // broadcast once for both halves.
    for (; i + 16 <= count; i += 16) {
        // Sums start from 0 for each block and take the voices in index order, as the narrower
        // kernels do; float addition depends on that order.
        __m256 l0 = _mm256_setzero_ps(), r0 = _mm256_setzero_ps(), l1 = _mm256_setzero_ps(), r1 = _mm256_setzero_ps();
        for (int k = 0; k < n; ++k) {
            const __m256 toLeft = _mm256_broadcast_ss(left + k), toRight = _mm256_broadcast_ss(right + k);
            const __m256 s0 = _mm256_mul_ps(_mm256_loadu_ps(signals[k] + i), _mm256_loadu_ps(gainRows[k] + i));
            const __m256 s1 = _mm256_mul_ps(_mm256_loadu_ps(signals[k] + i + 8), _mm256_loadu_ps(gainRows[k] + i + 8));
            l0 = _mm256_add_ps(l0, _mm256_mul_ps(s0, toLeft));
            r0 = _mm256_add_ps(r0, _mm256_mul_ps(s0, toRight));
            l1 = _mm256_add_ps(l1, _mm256_mul_ps(s1, toLeft));
            r1 = _mm256_add_ps(r1, _mm256_mul_ps(s1, toRight));
        }
        bad = _mm256_or_ps(bad, _mm256_or_ps(_mm256_sub_ps(l0, l0), _mm256_sub_ps(r0, r0)));
        bad = _mm256_or_ps(bad, _mm256_or_ps(_mm256_sub_ps(l1, l1), _mm256_sub_ps(r1, r1)));
        const __m256 low0 = _mm256_unpacklo_ps(l0, r0), high0 = _mm256_unpackhi_ps(l0, r0);
        const __m256 low1 = _mm256_unpacklo_ps(l1, r1), high1 = _mm256_unpackhi_ps(l1, r1);
        // low0 holds frames 0 1 and 4 5, high0 frames 2 3 and 6 7. 0x20 joins their lower halves
        // into frames 0 to 3, 0x31 their upper halves into 4 to 7.
        _mm256_storeu_ps(channelBuffer + 2 * i, _mm256_permute2f128_ps(low0, high0, 0x20));
        _mm256_storeu_ps(channelBuffer + 2 * i + 8, _mm256_permute2f128_ps(low0, high0, 0x31));
        _mm256_storeu_ps(channelBuffer + 2 * i + 16, _mm256_permute2f128_ps(low1, high1, 0x20));
        _mm256_storeu_ps(channelBuffer + 2 * i + 24, _mm256_permute2f128_ps(low1, high1, 0x31));
    }
    // Runs at most once, as fewer than 16 samples remain. With count 29 the loop above does 16,
    // this one 8, and 24 is returned.
    for (; i + 8 <= count; i += 8) {
        __m256 l = _mm256_setzero_ps(), r = _mm256_setzero_ps();
        for (int k = 0; k < n; ++k) {
            const __m256 s = _mm256_mul_ps(_mm256_loadu_ps(signals[k] + i), _mm256_loadu_ps(gainRows[k] + i));
            l = _mm256_add_ps(l, _mm256_mul_ps(s, _mm256_broadcast_ss(left + k)));
            r = _mm256_add_ps(r, _mm256_mul_ps(s, _mm256_broadcast_ss(right + k)));
        }
        bad = _mm256_or_ps(bad, _mm256_or_ps(_mm256_sub_ps(l, l), _mm256_sub_ps(r, r)));
        const __m256 low = _mm256_unpacklo_ps(l, r), high = _mm256_unpackhi_ps(l, r);
        _mm256_storeu_ps(channelBuffer + 2 * i, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(channelBuffer + 2 * i + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    // Sets finite without regard to its old value, so this kernel has to come first in mixRows.
    // With count under 8 nothing is mixed, finite becomes true and 0 is returned.
    finite = _mm256_testz_si256(_mm256_castps_si256(bad), _mm256_castps_si256(bad)) != 0;
    return i;
}

// Subtracting a value from itself gives 0 unless it is infinite or NaN, and the or keeps any such
// NaN's bits. An empty buffer counts as finite.
bool allFiniteAvx2(const float* values, int count) {
    __m256 bad = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256 x = _mm256_loadu_ps(values + i), y = _mm256_loadu_ps(values + i + 8);
        bad = _mm256_or_ps(bad, _mm256_or_ps(_mm256_sub_ps(x, x), _mm256_sub_ps(y, y)));
    }
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(values + i);
        bad = _mm256_or_ps(bad, _mm256_sub_ps(x, x));
    }
    bool finite = _mm256_testz_si256(_mm256_castps_si256(bad), _mm256_castps_si256(bad)) != 0;
    // The last values, at most 7, are tested singly; a NaN difference compares unequal to 0 and
    // clears finite.
    for (; i < count; ++i) finite &= values[i] - values[i] == 0.0f;
    return finite;
}
#endif
