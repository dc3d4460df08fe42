// The master reverb as vector lanes, written once over a lane vector type (lane_vector.h):
// the scalar reverb's operations in the same order, so every output and state bit matches.
#pragma once
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "synth/effects/reverb.h"
#include "synth/lanes/lane_vector.h"

namespace {

// All ones in each lane whose float is non-zero and below 2^-126 in magnitude: the magnitude's
// bits plus 2^31 - 1 fall, as a signed integer, below 2^31 + 2^23 - 1 exactly for 1 .. 2^23 - 1.
inline __m128i subnormalLanes(__m128 v) {
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7FFFFFFF));
    return _mm_cmpgt_epi32(_mm_set1_epi32(int32_t(0x807FFFFFu)), _mm_add_epi32(magnitude, _mm_set1_epi32(0x7FFFFFFF)));
}
inline __m128i subnormalLanes(LaneSse2 v) { return subnormalLanes(v.v); }
inline bool anyLane(__m128i m) { return _mm_movemask_epi8(m) != 0; }
#if defined(__AVX2__)
inline bool anyLane(__m256i m) { return _mm256_movemask_epi8(m) != 0; }
#endif

// count (fewer than V::width) samples of a circular line from pos on, zeros after them.
template <typename V>
V loadRing(const float* line, int32_t length, int32_t pos, int count) {
    alignas(32) float t[V::width] = {};
    for (int j = 0; j < count; ++j) {
        t[j] = line[pos];
        if (++pos == length) pos = 0;
    }
    return V::load(t);
}

// The first count lanes of v into a circular line from pos on; pos moves past them.
template <typename V>
void storeRing(float* line, int32_t length, int32_t& pos, int count, V v) {
    alignas(32) float t[V::width];
    v.store(t);
    for (int j = 0; j < count; ++j) {
        line[pos] = t[j];
        if (++pos == length) pos = 0;
    }
}

// Rows of the eight combs (width samples each) into one vector per sample and comb group
// (lanes[g][j]: sample j of combs g * width ..), and back; a transpose either way.
inline void transposeCombs(LaneSse2* v) {
    for (int g = 0; g < 2; ++g) _MM_TRANSPOSE4_PS(v[4 * g].v, v[4 * g + 1].v, v[4 * g + 2].v, v[4 * g + 3].v);
}
#if defined(__AVX2__)
inline void transposeCombs(LaneAvx* v) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) r[k] = v[k].v;
    LaneAvx::transpose(r);
    for (int k = 0; k < 8; ++k) v[k].v = r[k];
}
#endif

// A vector from the four-float pieces at p, each of them stored as one: read in pieces, each
// is taken straight from its store instead of waiting for all of them to reach the cache.
inline LaneSse2 loadPieces(LaneSse2, const float* p) { return {_mm_load_ps(p)}; }
#if defined(__AVX2__)
inline LaneAvx loadPieces(LaneAvx, const float* p) {
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(p)), _mm_load_ps(p + 4), 1)};
}
#endif

// a and b interleaved: a0 b0 a1 b1 ... into out (2 * width floats).
inline void interleave(LaneSse2 a, LaneSse2 b, float* out) {
    _mm_storeu_ps(out, _mm_unpacklo_ps(a.v, b.v));
    _mm_storeu_ps(out + 4, _mm_unpackhi_ps(a.v, b.v));
}
#if defined(__AVX2__)
inline void interleave(LaneAvx a, LaneAvx b, float* out) {
    const __m256 low = _mm256_unpacklo_ps(a.v, b.v), high = _mm256_unpackhi_ps(a.v, b.v);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(low, high, 0x31));
}
#endif

// Whether any value watched fell into the subnormal range. SSE2 gathers the lanes' tests;
// AVX2 keeps the least magnitude - 1 as unsigned (0 wraps to the top), one minimum a value.
struct UnderflowWatchSse2 {
    __m128i seen = _mm_setzero_si128();
    void watch(LaneSse2 v) { seen = _mm_or_si128(seen, subnormalLanes(v)); }
    bool any() const { return anyLane(seen); }
};
inline UnderflowWatchSse2 underflowWatch(LaneSse2) { return {}; }
#if defined(__AVX2__)
struct UnderflowWatchAvx2 {
    __m256i least = _mm256_set1_epi32(-1);
    void watch(LaneAvx v) {
        const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(v.v), _mm256_set1_epi32(0x7FFFFFFF));
        least = _mm256_min_epu32(least, _mm256_add_epi32(magnitude, _mm256_set1_epi32(-1)));
    }
    bool any() const {
        const __m256i top = _mm256_set1_epi32(0x007FFFFE);
        return anyLane(_mm256_cmpeq_epi32(_mm256_min_epu32(least, top), least));
    }
};
inline UnderflowWatchAvx2 underflowWatch(LaneAvx) { return {}; }
#endif

// Both sides in blocks of V::width samples. The eight combs run side by side as lanes
// (left 0..3, right 0..3), the only chain from sample to sample besides the high-pass; their
// inputs, line read * gain +- send, come from lines written at least 1309 samples before, so
// a block's are formed at once, one comb per vector along time, and transposed. The comb sums
// and the two allpasses run along time too: the shortest allpass line (74) is longer than a
// block, so a block reads only entries written before it. The high-pass is the other chain,
// the two sides in two lanes; it runs one block behind, its steps between the comb steps of
// the next block, so the chains overlap, and its outputs are added a block at a time.
// Whole blocks read each line as one vector, the copy past its end standing in for its
// first samples; the long comb lines move in runs of blocks, each up to the first block that
// crosses the end of one, the short allpass lines block by block. A comb line longer than the
// call, less a block at either end, is never read across its end after its first samples
// were written in the call, so its copy need not follow them. A short last block goes through copies that
// carry zeros past its end, which never count as subnormal. Returns whether a comb state,
// allpass entry or high-pass state fell into the subnormal range, as the scalar reverb does.
template <typename V>
bool renderReverbLaneKernel(Reverb& r, const float* send, float* master, int count) {
    constexpr int w = V::width;
    constexpr int groups = 8 / w;   // vectors of comb lanes
    static_assert(w <= reverbLineLead && 2 * w <= reverbLineTail);
    float* line[12];
    for (int k = 0; k < 12; ++k) line[k] = r.line(k);
    constexpr int combLine[8] = {0, 1, 2, 3, 6, 7, 8, 9};   // in reverbLineLengths and position
    int32_t position[12];
    for (int k = 0; k < 12; ++k) position[k] = r.position[k];
    // The copies past the lines' ends are the kernels' own, taken again on every call: the
    // lines may have been written since by the scalar reverb, or by anyone.
    for (int k = 0; k < 12; ++k) V::load(line[k]).store(line[k] + reverbLineLengths[k]);

    V gain[4];
    for (int k = 0; k < 4; ++k) gain[k] = V::set1(r.combGain[k]);
    const V allpassGain[2] = {V::set1(r.allpassGain[0]), V::set1(r.allpassGain[1])};
    const V damping = V::set1(r.damping), sendGain = V::set1(r.sendGain);
    const __m128 lowCut = _mm_set1_ps(r.lowCutCoef);
    V state[groups];
    for (int g = 0; g < groups; ++g) state[g] = V::load(r.combState + g * w);
    __m128 high = _mm_setr_ps(r.outputState[0], r.outputState[1], 0.0f, 0.0f);   // left, right

    // The allpass outputs of the two blocks before the current one, whose high-pass is still to
    // run, and the high-pass states after each step of a block; left and right interleaved.
    alignas(32) float wets[2][2 * w];
    float* olderWet = wets[0];
    float* previousWet = wets[1];
    alignas(32) float highs[2 * w];
    auto underflow = underflowWatch(V::set1(0.0f));

    auto combStep = [&](V* lanes, int j) {
        for (int g = 0; g < groups; ++g) {
            state[g] = state[g] + (lanes[g * w + j] - state[g]) * damping;
            lanes[g * w + j] = state[g];
        }
    };
    // The high-pass states go to highs two steps at a time (lanes 2 and 3 of high stay zero).
    __m128 evenHigh = high;   // the state after the last even step
    auto highStep = [&](const float* wet, int j) {
        const __m128 c = _mm_castpd_ps(loadFloatPair(wet + 2 * j));
        high = _mm_add_ps(high, _mm_mul_ps(_mm_sub_ps(c, high), lowCut));
        if (j & 1) {
            _mm_store_ps(highs + 2 * j - 2, _mm_movelh_ps(evenHigh, high));
        } else {
            evenHigh = high;
        }
    };
    // The high-pass outputs of the first steps frames of a block, added into its frames at out.
    auto highOut = [&](const float* wet, float* out, int steps) {
        if (steps == w) {
            for (int i = 0; i < 2 * w; i += w) {
                const V h = loadPieces(V(), highs + i);
                (V::load(out + i) + (V::load(wet + i) - h)).store(out + i);
                underflow.watch(h);
            }
        } else {
            if (steps & 1) _mm_store_ps(highs + 2 * steps - 2, evenHigh);
            for (int i = 2 * steps; i < 2 * w; ++i) highs[i] = 0.0f;
            for (int i = 0; i < 2 * steps; ++i) out[i] += wet[i] - highs[i];
            for (int i = 0; i < 2 * w; i += w) underflow.watch(V::load(highs + i));
        }
    };
    // A whole block's values into line k at its position, which moves past them. Near the
    // line's start they go to the copy past its end too, and those past its end to its start.
    auto storeLine = [&](int k, V v) __attribute__((always_inline)) {
        float* const p = line[k];
        const int32_t length = reverbLineLengths[k];
        int32_t& pos = position[k];
        v.store(p + pos);
        if (uint32_t(pos - w) < uint32_t(length - 2 * w)) [[likely]] {
            pos += w;
            return;
        }
        if (pos < w) v.store(p + length + pos);
        if (pos > length - w) v.store(p + pos - length);
        pos += w;
        if (pos >= length) pos -= length;
    };

    // The frames in master of the blocks before the current one whose high-pass is still to
    // run, if any. The high-pass runs two blocks behind the combs: its inputs are ready when
    // it starts, so both chains go on side by side.
    float* olderOut = nullptr;
    float* previousOut = nullptr;
    auto highBlock = [&](const float* wet, float* out) {
        for (int j = 0; j < w; ++j) highStep(wet, j);
        highOut(wet, out, w);
    };
    // A block of steps samples from frame n on (whole: steps == w) in three parts: the comb
    // inputs into lanes, one vector per sample and group; the comb steps, with the high-pass of
    // an earlier block between them; the comb states back into their lines, the allpasses and
    // the wet output. In a quiet block no comb line comes near its start or end: it reads and
    // writes them shift samples past their positions, which stay.
    auto combInputs = [&](V* lanes, int n, int steps, auto whole, auto quiet, int shift) __attribute__((always_inline)) {
        V x;
        if (whole) {
            x = V::load(send + n) * sendGain;
        } else {
            alignas(32) float t[w] = {};
            for (int j = 0; j < steps; ++j) t[j] = send[n + j];
            x = V::load(t) * sendGain;
        }
        for (int k = 0; k < 8; ++k) {   // rows of comb inputs, then one vector per sample and group
            const int i = combLine[k];
            const V old = quiet   ? V::load(line[i] + position[i] + shift)
                          : whole ? V::load(line[i] + position[i])
                                  : loadRing<V>(line[i], reverbLineLengths[i], position[i], steps);
            const V read = old * gain[k & 3];
            lanes[k] = (k & 1) ? read - x : read + x;
        }
        transposeCombs(lanes);
    };
    auto combSteps = [&](V* lanes, int steps, auto whole) __attribute__((always_inline)) {
        if (olderOut && whole) {
            for (int j = 0; j < w; ++j) {
                combStep(lanes, j);
                highStep(olderWet, j);
            }
            highOut(olderWet, olderOut, w);
            olderOut = nullptr;
        } else {
            for (int j = 0; j < steps; ++j) combStep(lanes, j);
            if (olderOut) highBlock(olderWet, olderOut);
            olderOut = nullptr;
            if (!whole && previousOut) {   // the last block: the high-pass catches up
                highBlock(previousWet, previousOut);
                previousOut = nullptr;
            }
        }
    };
    // The last block of a quiet run may cross the end of a comb line (in a short call): the
    // states past the end go to its start too.
    auto combOutputs = [&](V* lanes, int n, int steps, auto whole, auto quiet, int shift, auto last)
                           __attribute__((always_inline)) {
        transposeCombs(lanes);   // rows of states
        for (int k = 0; k < 8; ++k) {
            const int i = combLine[k];
            underflow.watch(lanes[k]);
            if (quiet) {
                float* const p = line[i] + position[i] + shift;
                lanes[k].store(p);
                if (last && position[i] + shift > reverbLineLengths[i] - w) lanes[k].store(p - reverbLineLengths[i]);
            } else if (whole) {
                storeLine(i, lanes[k]);
            } else {
                storeRing(line[i], reverbLineLengths[i], position[i], steps, lanes[k]);
            }
        }

        V c[2];
        for (int side = 0; side < 2; ++side) {
            const V* s = lanes + 4 * side;
            c[side] = ((s[0] + s[1]) + s[2]) + s[3];
            for (int a = 0; a < 2; ++a) {
                const int i = 6 * side + 4 + a;
                const V old = whole ? V::load(line[i] + position[i])
                                    : loadRing<V>(line[i], reverbLineLengths[i], position[i], steps);
                const V entry = c[side] + old * allpassGain[a];
                if (whole) {
                    storeLine(i, entry);
                } else {
                    storeRing(line[i], reverbLineLengths[i], position[i], steps, entry);
                }
                underflow.watch(entry);
                c[side] = old - entry * allpassGain[a];
            }
        }
        interleave(c[0], c[1], olderWet);   // free: its block's high-pass has run
        if (!whole) {   // the last block: its high-pass now
            for (int j = 0; j < steps; ++j) highStep(olderWet, j);
            highOut(olderWet, master + 2 * n, steps);
        } else {
            std::swap(olderWet, previousWet);
            olderOut = previousOut;
            previousOut = master + 2 * n;
        }
    };
    auto block = [&](int n, int steps, auto whole) __attribute__((always_inline)) {
        V lanes[8];
        combInputs(lanes, n, steps, whole, std::false_type(), 0);
        combSteps(lanes, steps, whole);
        combOutputs(lanes, n, steps, whole, std::false_type(), 0, std::false_type());
    };

    constexpr int32_t shortestComb = std::min({reverbLineLengths[0], reverbLineLengths[1], reverbLineLengths[2],
                                               reverbLineLengths[3], reverbLineLengths[6], reverbLineLengths[7],
                                               reverbLineLengths[8], reverbLineLengths[9]});
    const bool shortCall = count <= shortestComb - 2 * w;
    int n = 0;
    while (n + w <= count) {
        // Whole blocks up to the first in which a comb line crosses its end, that one included
        // (in a long call: up to the first that comes near the start or end of one).
        int quietBlocks = (count - n) / w;
        for (int k = 0; k < 8; ++k) {
            const int i = combLine[k];
            const int32_t pos = position[i], left = reverbLineLengths[i] - pos;
            quietBlocks = std::min(quietBlocks, shortCall ? (left + w - 1) / w : pos < w ? 0 : left / w);
        }
        if (quietBlocks == 0) {
            block(n, w, std::true_type());
            n += w;
            continue;
        }
        // A run of quiet blocks as a pipeline: each block's inputs come before the outputs of the
        // one before it, so the comb chain goes on while they are formed. The inputs come from
        // lines far from where the block before writes.
        V previous[8], current[8];
        combInputs(previous, n, w, std::true_type(), std::true_type(), 0);
        combSteps(previous, w, std::true_type());
        for (int b = 1; b < quietBlocks; ++b) {
            combInputs(current, n + b * w, w, std::true_type(), std::true_type(), b * w);
            combOutputs(previous, n + (b - 1) * w, w, std::true_type(), std::true_type(), (b - 1) * w,
                        std::false_type());
            combSteps(current, w, std::true_type());
            for (int k = 0; k < 8; ++k) previous[k] = current[k];
        }
        combOutputs(previous, n + (quietBlocks - 1) * w, w, std::true_type(), std::true_type(), (quietBlocks - 1) * w,
                    std::true_type());
        n += quietBlocks * w;
        for (int k = 0; k < 8; ++k) {
            const int i = combLine[k];
            position[i] += quietBlocks * w;
            if (position[i] >= reverbLineLengths[i]) position[i] -= reverbLineLengths[i];
        }
    }
    if (n < count) block(n, count - n, std::false_type());
    if (olderOut) highBlock(olderWet, olderOut);
    if (previousOut) highBlock(previousWet, previousOut);

    for (int k = 0; k < 12; ++k) r.position[k] = position[k];
    for (int g = 0; g < groups; ++g) state[g].store(r.combState + g * w);
    alignas(16) float h[4];
    _mm_store_ps(h, high);
    r.outputState[0] = h[0];
    r.outputState[1] = h[1];
    return underflow.any();
}

} // namespace
