// The master reverb as vector lanes, written once over a lane vector type (lane_vector.h):
// the scalar reverb's operations in the same order, so every output and state bit matches.
#pragma once
#include <cstdint>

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
inline __m128i orLanes(__m128i a, __m128i b) { return _mm_or_si128(a, b); }

#if defined(__AVX2__)
inline __m256i subnormalLanes(LaneAvx v) {
    const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(v.v), _mm256_set1_epi32(0x7FFFFFFF));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(0x807FFFFFu)),
                              _mm256_add_epi32(magnitude, _mm256_set1_epi32(0x7FFFFFFF)));
}
inline bool anyLane(__m256i m) { return _mm256_movemask_epi8(m) != 0; }
inline __m256i orLanes(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
#endif

// count (at most V::width) samples of a circular line from pos on, zeros after them.
template <typename V>
V loadRing(const float* line, int32_t length, int32_t pos, int count) {
    if (count == V::width && pos + V::width <= length) return V::load(line + pos);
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
    if (count == V::width && pos + V::width <= length) {
        v.store(line + pos);
        pos += V::width;
        if (pos == length) pos = 0;
        return;
    }
    alignas(32) float t[V::width];
    v.store(t);
    for (int j = 0; j < count; ++j) {
        line[pos] = t[j];
        if (++pos == length) pos = 0;
    }
}

// Both sides in blocks of V::width samples. The eight combs run side by side as lanes
// (left 0..3, right 0..3), the only chain from sample to sample besides the high-pass; their
// inputs, line read * gain +- send, come from lines written at least 1309 samples before, so
// a block's are formed at once, one comb per vector along time, and transposed. The comb sums
// and the two allpasses run along time too: the shortest allpass line (74) is longer than a
// block, so a block reads only entries written before it. The high-pass of each side is the
// other chain; it runs one block behind, its steps between the comb steps of the next block,
// so the chains overlap. A short last block carries zeros past its end, which never count as
// subnormal. Returns whether a comb state, allpass entry or high-pass state fell into the
// subnormal range, as the scalar reverb does.
template <typename V>
bool renderReverbLaneKernel(Reverb& r, const float* send, float* master, int count) {
    constexpr int w = V::width;
    constexpr int groups = 8 / w;   // vectors of comb lanes
    float* const comb[8] = {r.combLeft0, r.combLeft1, r.combLeft2, r.combLeft3,
                            r.combRight0, r.combRight1, r.combRight2, r.combRight3};
    float* const allpass[2][2] = {{r.allpassLeft0, r.allpassLeft1}, {r.allpassRight0, r.allpassRight1}};
    constexpr int combIndex[8] = {0, 1, 2, 3, 6, 7, 8, 9};   // in reverbLineLengths and position
    int32_t combPosition[8], combLength[8];
    for (int k = 0; k < 8; ++k) {
        combPosition[k] = r.position[combIndex[k]];
        combLength[k] = reverbLineLengths[combIndex[k]];
    }
    int32_t allpassPosition[2][2], allpassLength[2][2];
    for (int side = 0; side < 2; ++side)
        for (int a = 0; a < 2; ++a) {
            allpassPosition[side][a] = r.position[6 * side + 4 + a];
            allpassLength[side][a] = reverbLineLengths[6 * side + 4 + a];
        }

    V gain[8];
    for (int k = 0; k < 8; ++k) gain[k] = V::set1(r.combGain[k & 3]);
    const V allpassGain[2] = {V::set1(r.allpassGain[0]), V::set1(r.allpassGain[1])};
    const V damping = V::set1(r.damping), sendGain = V::set1(r.sendGain);
    const float lowCut = r.lowCutCoef;
    V state[groups];
    for (int g = 0; g < groups; ++g) state[g] = V::load(r.combState + g * w);
    float high[2] = {r.outputState[0], r.outputState[1]};

    // One block's rows along time: the comb inputs, then states; the previous block's
    // allpass outputs and high-pass states, per side.
    alignas(32) float rows[8][w];
    const float* const rowsIn[8] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7]};
    float* const rowsOut[8] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7]};
    alignas(32) float wet[2][w];
    alignas(32) float highRow[2][w] = {};
    auto underflow = subnormalLanes(V::set1(0.0f));

    auto combStep = [&](V (&lanes)[groups][w], int j) {
        for (int g = 0; g < groups; ++g) {
            state[g] = state[g] + (lanes[g][j] - state[g]) * damping;
            lanes[g][j] = state[g];
            underflow = orLanes(underflow, subnormalLanes(state[g]));
        }
    };
    auto highStep = [&](float* out, int j) {
        for (int side = 0; side < 2; ++side) {
            const float c = wet[side][j];
            high[side] = high[side] + (c - high[side]) * lowCut;
            out[2 * j + side] += c - high[side];
            highRow[side][j] = high[side];
        }
    };
    auto checkHigh = [&] {
        for (int side = 0; side < 2; ++side) underflow = orLanes(underflow, subnormalLanes(V::load(highRow[side])));
    };

    float* previousOut = nullptr;   // the previous block's frames in master, if any
    for (int n = 0; n < count; n += w) {
        const int steps = count - n < w ? count - n : w;
        V x;
        if (steps == w) {
            x = V::load(send + n) * sendGain;
        } else {
            alignas(32) float t[w] = {};
            for (int j = 0; j < steps; ++j) t[j] = send[n + j];
            x = V::load(t) * sendGain;
        }
        for (int k = 0; k < 8; ++k) {
            const V line = loadRing<V>(comb[k], combLength[k], combPosition[k], steps) * gain[k];
            ((k & 1) ? line - x : line + x).store(rows[k]);
        }
        V lanes[groups][w];
        for (int g = 0; g < groups; ++g) V::gatherBlock(rowsIn + g * w, 0, lanes[g]);
        if (previousOut && steps == w) {
            for (int j = 0; j < w; ++j) {
                combStep(lanes, j);
                highStep(previousOut, j);
            }
        } else {
            for (int j = 0; j < steps; ++j) combStep(lanes, j);
            if (previousOut)
                for (int j = 0; j < w; ++j) highStep(previousOut, j);
        }
        if (previousOut) checkHigh();
        for (int g = 0; g < groups; ++g) V::scatterBlock(rowsOut + g * w, 0, lanes[g]);
        for (int k = 0; k < 8; ++k) storeRing(comb[k], combLength[k], combPosition[k], steps, V::load(rows[k]));

        for (int side = 0; side < 2; ++side) {
            const float* const* s = rowsIn + 4 * side;
            V c = ((V::load(s[0]) + V::load(s[1])) + V::load(s[2])) + V::load(s[3]);
            for (int a = 0; a < 2; ++a) {
                float* line = allpass[side][a];
                const V old = loadRing<V>(line, allpassLength[side][a], allpassPosition[side][a], steps);
                const V entry = c + old * allpassGain[a];
                storeRing(line, allpassLength[side][a], allpassPosition[side][a], steps, entry);
                underflow = orLanes(underflow, subnormalLanes(entry));
                c = old - entry * allpassGain[a];
            }
            c.store(wet[side]);
        }
        previousOut = master + 2 * n;
        if (steps < w) {   // the last block: its high-pass now
            for (int side = 0; side < 2; ++side)
                for (int j = 0; j < w; ++j) highRow[side][j] = 0.0f;
            for (int j = 0; j < steps; ++j) highStep(previousOut, j);
            checkHigh();
            previousOut = nullptr;
        }
    }
    if (previousOut) {
        for (int j = 0; j < w; ++j) highStep(previousOut, j);
        checkHigh();
    }

    for (int k = 0; k < 8; ++k) r.position[combIndex[k]] = combPosition[k];
    for (int side = 0; side < 2; ++side)
        for (int a = 0; a < 2; ++a) r.position[6 * side + 4 + a] = allpassPosition[side][a];
    for (int g = 0; g < groups; ++g) state[g].store(r.combState + g * w);
    r.outputState[0] = high[0];
    r.outputState[1] = high[1];
    return anyLane(underflow);
}

} // namespace
