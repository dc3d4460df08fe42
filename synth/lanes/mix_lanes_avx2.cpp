// The mixing kernels built for AVX2; compiled with AVX2 enabled and called only where the
// processor has it.
#if defined(__AVX2__)
#include <immintrin.h>

#include "synth/lanes/mix_lanes.h"

// The two sides of eight stereo frames go through the kernel as lanes 0 1 4 5 2 3 6 7 of the
// frames (what one in-lane shuffle of the interleaved pairs gives), so each voice's samples and
// gains are put in that order too; the products are those of the samples in any order.
int mixEightsAvx2(MixRamps& m, const float* const* voiceBuffers, float* channelBuffer, int count) {
    __m128 ramp = _mm_loadu_ps(m.gain);
    const __m128 rampStep = _mm_loadu_ps(m.step);
    __m256 left[4], right[4];
    for (int k = 0; k < 4; ++k) {
        left[k] = _mm256_set1_ps(m.left[k]);
        right[k] = _mm256_set1_ps(m.right[k]);
    }
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128 a[4], b[4];
        a[0] = ramp;
        a[1] = _mm_add_ps(a[0], rampStep);
        a[2] = _mm_add_ps(a[1], rampStep);
        a[3] = _mm_add_ps(a[2], rampStep);
        b[0] = _mm_add_ps(a[3], rampStep);
        b[1] = _mm_add_ps(b[0], rampStep);
        b[2] = _mm_add_ps(b[1], rampStep);
        b[3] = _mm_add_ps(b[2], rampStep);
        ramp = _mm_add_ps(b[3], rampStep);
        _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);   // a[k]: voice k's gains of samples i .. i + 3
        _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);   // b[k]: of samples i + 4 .. i + 7
        float* out = channelBuffer + 2 * i;
        const __m256 frames0 = _mm256_loadu_ps(out), frames4 = _mm256_loadu_ps(out + 8);
        __m256 l = _mm256_shuffle_ps(frames0, frames4, _MM_SHUFFLE(2, 0, 2, 0));
        __m256 r = _mm256_shuffle_ps(frames0, frames4, _MM_SHUFFLE(3, 1, 3, 1));
        for (int k = 0; k < m.n; ++k) {
            const __m256 gains = _mm256_set_m128(_mm_movehl_ps(b[k], a[k]), _mm_movelh_ps(a[k], b[k]));
            const __m256d x = _mm256_castps_pd(_mm256_loadu_ps(voiceBuffers[k] + i));
            const __m256 samples = _mm256_castpd_ps(_mm256_permute4x64_pd(x, _MM_SHUFFLE(3, 1, 2, 0)));
            const __m256 s = _mm256_mul_ps(samples, gains);
            l = _mm256_add_ps(l, _mm256_mul_ps(s, left[k]));
            r = _mm256_add_ps(r, _mm256_mul_ps(s, right[k]));
        }
        _mm256_storeu_ps(out, _mm256_unpacklo_ps(l, r));
        _mm256_storeu_ps(out + 8, _mm256_unpackhi_ps(l, r));
    }
    _mm_storeu_ps(m.gain, ramp);
    return i;
}

int addToBusesAvx2(const float* channelBuffer, float* aux1Buffer, float* aux2Buffer, float* masterBuffer, int count,
                   float send1, float send2, float volume) {
    const __m256 g1 = _mm256_set1_ps(send1), g2 = _mm256_set1_ps(send2), gain = _mm256_set1_ps(volume);
    const bool sends = send1 != 0.0f || send2 != 0.0f;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 frames0 = _mm256_loadu_ps(channelBuffer + 2 * i), frames4 = _mm256_loadu_ps(channelBuffer + 2 * i + 8);
        if (sends) {
            // the sides in lanes 0 1 4 5 2 3 6 7 of the frames, their sums back in order
            const __m256 mixed = _mm256_add_ps(_mm256_shuffle_ps(frames0, frames4, _MM_SHUFFLE(2, 0, 2, 0)),
                                               _mm256_shuffle_ps(frames0, frames4, _MM_SHUFFLE(3, 1, 3, 1)));
            const __m256 sum = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
            if (send1 != 0.0f)
                _mm256_storeu_ps(aux1Buffer + i, _mm256_add_ps(_mm256_loadu_ps(aux1Buffer + i), _mm256_mul_ps(sum, g1)));
            if (send2 != 0.0f)
                _mm256_storeu_ps(aux2Buffer + i, _mm256_add_ps(_mm256_loadu_ps(aux2Buffer + i), _mm256_mul_ps(sum, g2)));
        }
        float* m = masterBuffer + 2 * i;
        _mm256_storeu_ps(m, _mm256_add_ps(_mm256_loadu_ps(m), _mm256_mul_ps(frames0, gain)));
        _mm256_storeu_ps(m + 8, _mm256_add_ps(_mm256_loadu_ps(m + 8), _mm256_mul_ps(frames4, gain)));
    }
    return i;
}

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
    for (; i < count; ++i) finite &= values[i] - values[i] == 0.0f;
    return finite;
}
#endif
