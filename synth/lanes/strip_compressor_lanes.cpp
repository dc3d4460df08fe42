// The compressor's one-pass render (and the bass boost after it) with both sides in the lanes
// of one SSE2 vector: the level follower, the gain smoothing, the look-ahead ring and the
// shelf, branch free, each lane doing the scalar render's operations in the same order.
#include "synth/lanes/strip_lanes.h"

#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/master_cut.h"
#include "synth/lanes/lane_vector.h"
#include "synth/modules/dsp.h"

// Builds for size (the 32-bit Windows program, which has a size bound) keep the scalar
// compressor: this kernel would add about 1 KB there.
#if defined(CANTO_LANES_SSE2) && !defined(__OPTIMIZE_SIZE__)
namespace {

constexpr float peakDecay = 0.9998f;        // as the scalar render
constexpr float rmsNormal = 0.011048543f;   // 1 / sqrt(8192)

__m128 loadPair(const float* p) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
void storePair(float* p, __m128 v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); }
__m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
// x < 0 ? -x : x, which keeps the sign of -0 and of NaNs
__m128 absLanes(__m128 x) {
    return select(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_xor_ps(x, _mm_set1_ps(-0.0f)), x);
}
// sum > 0 ? sqrt(sum) : 0
__m128 rmsLanes(__m128 sum) {
    return select(_mm_cmplt_ps(_mm_setzero_ps(), sum), _mm_sqrt_ps(sum), _mm_setzero_ps());
}
// (left + right) * 0.5 in lane 0, then in every lane
__m128 midLanes(__m128 x) {
    const __m128 m = _mm_mul_ss(_mm_add_ss(x, _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1))), _mm_set_ss(0.5f));
    return _mm_shuffle_ps(m, m, 0);
}

// The detector and whether the shelf and the cut run are the same for every frame of a call,
// so their branches cost next to nothing and one copy of the loop serves all of them.
void compressKernel(Compressor& c, float* buffer, int count, BassBoost* boost, MasterCut* cut) {
    const CompressorDetector detector = CompressorDetector(c.mode & 3);
    const bool shelf = boost != nullptr;
    // The cut's sides in lanes 0 and 1: the low cut's state follows the input, the high cut
    // (unless bypassed, its coefficient exactly 1) follows the difference.
    const bool cutting = cut != nullptr;
    const bool highCut = cutting && floatBits(cut->highCutCoefficient) != floatBits(1.0f);
    __m128 k1{}, k2{}, lowState{}, highState{};
    if (cutting) {
        k1 = _mm_set1_ps(cut->lowCutCoefficient);
        k2 = _mm_set1_ps(cut->highCutCoefficient);
        lowState = _mm_setr_ps(cut->lowCutStateLeft, cut->lowCutStateRight, 0.0f, 0.0f);
        highState = _mm_setr_ps(cut->highCutStateLeft, cut->highCutStateRight, 0.0f, 0.0f);
    }
    const __m128 inv = _mm_set1_ps(c.invThreshold), ratio = _mm_set1_ps(c.ratioFactor);
    const __m128 outputGain = _mm_set1_ps(c.outputGain);
    const __m128 attack = _mm_set1_ps(c.attackCoef), release = _mm_set1_ps(c.releaseCoef);
    const __m128 one = _mm_set1_ps(1.0f), decay = _mm_set1_ps(peakDecay), normal = _mm_set1_ps(rmsNormal);
    const int32_t lookaheadLength = c.lookaheadLength;
    float* rms = &c.rmsRing[0][0];
    // The linked detectors follow one level, in the first slot, for both sides.
    const bool linked = detector == CompressorDetector::peakLinked || detector == CompressorDetector::rmsLinked;
    __m128 peak = linked ? _mm_set1_ps(c.peakLevel[0]) : loadPair(c.peakLevel);
    __m128 sum = linked ? _mm_set1_ps(c.rmsSum[0]) : loadPair(c.rmsSum);
    __m128 envelope = loadPair(c.gainEnvelope);
    int32_t index = c.rmsIndex;
    int32_t i = c.ringIndex;
    __m128 b0{}, b1{}, b2{}, a1{}, a2{}, x1{}, x2{}, y1{}, y2{};
    if (shelf) {
        b0 = _mm_set1_ps(boost->b0);
        b1 = _mm_set1_ps(boost->b1);
        b2 = _mm_set1_ps(boost->b2);
        a1 = _mm_set1_ps(boost->a1);
        a2 = _mm_set1_ps(boost->a2);
        x1 = loadPair(boost->x1);
        x2 = loadPair(boost->x2);
        y1 = loadPair(boost->y1);
        y2 = loadPair(boost->y2);
    }
    for (int n = 0; n < count; ++n) {
        __m128 x = loadPair(buffer + 2 * n);
        if (cutting) {
            const __m128 difference = _mm_sub_ps(x, lowState);
            lowState = _mm_add_ps(lowState, _mm_mul_ps(k1, difference));
            if (highCut) {
                highState = _mm_add_ps(highState, _mm_mul_ps(k2, _mm_sub_ps(difference, highState)));
                x = highState;
            } else {
                x = difference;
            }
        }
        __m128 level;
        if (detector == CompressorDetector::peakLinked) {
            peak = _mm_max_ps(absLanes(midLanes(x)), _mm_mul_ps(peak, decay));
            level = _mm_mul_ps(peak, inv);
        } else if (detector == CompressorDetector::rmsLinked) {
            const __m128 m = midLanes(x);
            const __m128 square = _mm_mul_ps(m, m);
            sum = _mm_add_ps(_mm_sub_ps(sum, _mm_set1_ps(rms[index])), square);
            _mm_store_ss(rms + index, square);
            level = _mm_mul_ps(_mm_mul_ps(rmsLanes(sum), normal), inv);
            index = (index + 1) & (compressorRmsWindow - 1);
        } else if (detector == CompressorDetector::peakStereo) {
            peak = _mm_max_ps(absLanes(x), _mm_mul_ps(peak, decay));
            level = _mm_mul_ps(peak, inv);
        } else {
            const __m128 square = _mm_mul_ps(x, x);
            sum = _mm_add_ps(_mm_sub_ps(sum, loadPair(rms + 2 * index)), square);
            storePair(rms + 2 * index, square);
            level = _mm_mul_ps(_mm_mul_ps(rmsLanes(sum), normal), inv);
            index = (index + 1) & (compressorRmsWindow - 1);
        }
        const __m128 reduced = _mm_div_ps(one, _mm_add_ps(one, _mm_mul_ps(_mm_sub_ps(level, one), ratio)));
        const __m128 g = select(_mm_cmplt_ps(level, one), one, reduced);
        const __m128 k = select(_mm_cmplt_ps(g, envelope), attack, release);
        envelope = _mm_add_ps(envelope, _mm_mul_ps(_mm_sub_ps(g, envelope), k));
        float* slot = c.lookaheadRing[i];
        const __m128 y = _mm_mul_ps(loadPair(slot), outputGain);
        storePair(slot, _mm_mul_ps(x, inv));
        if (++i > lookaheadLength) i = 0;
        __m128 out = _mm_mul_ps(y, envelope);
        if (shelf) {
            const __m128 feed = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x1), _mm_mul_ps(a1, y1)),
                                           _mm_sub_ps(_mm_mul_ps(b2, x2), _mm_mul_ps(a2, y2)));
            const __m128 shelved = _mm_add_ps(_mm_mul_ps(b0, out), feed);
            x2 = x1;
            x1 = out;
            y2 = y1;
            y1 = shelved;
            out = shelved;
        }
        storePair(buffer + 2 * n, out);
    }
    if (linked) {
        _mm_store_ss(c.peakLevel, peak);
        _mm_store_ss(c.rmsSum, sum);
    } else {
        storePair(c.peakLevel, peak);
        storePair(c.rmsSum, sum);
    }
    storePair(c.gainEnvelope, envelope);
    c.rmsIndex = index;
    c.ringIndex = i;
    if (shelf) {
        storePair(boost->x1, x1);
        storePair(boost->x2, x2);
        storePair(boost->y1, y1);
        storePair(boost->y2, y2);
    }
    if (cutting) {
        float low[4], high[4];
        _mm_storeu_ps(low, lowState);
        _mm_storeu_ps(high, highState);
        cut->lowCutStateLeft = low[0];
        cut->lowCutStateRight = low[1];
        cut->highCutStateLeft = high[0];
        cut->highCutStateRight = high[1];
    }
}

} // namespace
#endif

bool compressLanes(Compressor& c, float* buffer, int count, BassBoost* boost, int32_t simdLevel, MasterCut* cut) {
#if defined(CANTO_LANES_SSE2) && !defined(__OPTIMIZE_SIZE__)
    if (simdLevel >= int32_t(SimdLevel::sse2)) {
        compressKernel(c, buffer, count, boost, cut);
        return true;
    }
#endif
    (void)c;
    (void)buffer;
    (void)count;
    (void)boost;
    (void)simdLevel;
    (void)cut;
    return false;
}
