// The filter lane kernel, written once over a lane vector type (lane_vector.h): the two
// updates of Filter::render and its output by mode, in every lane of every vector.
#pragma once
#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/lane_vector.h"

namespace {

template <typename V>
V laneMask(const uint32_t* bits) {
    float f[V::width];
    std::memcpy(f, bits, sizeof f);
    return V::load(f);
}

// The vectors of a kernel call: the lanes of first, then those of second.
template <typename V>
struct FilterVectors {
    static constexpr int capacity = 2 * (maxLaneFilters / V::width);
    V f[capacity], q[capacity], low[capacity], band[capacity];
    V pickLow[capacity], pickBand[capacity], pickHigh[capacity], pickSum[capacity], addBand[capacity];
    const float* const* source[capacity];
    float* const* destination[capacity];
    int behind[capacity];   // blocks (past the blocks, samples) the vector runs behind the rest
    int32_t mode[capacity];   // FilterMode of every lane, or 0 for a vector of several modes

    // One update of vector g with states lo and b and input x; returns high.
    V update(int g, V x, V& lo, V& b) const {
        lo = lo + f[g] * b;
        const V h = x - q[g] * b - lo;
        b = b + f[g] * h;
        return h;
    }

    // The output of vector g by mode from the states after the second update; byMode: a
    // vector of one mode takes its output without masks (where each vector has a branch of
    // its own, which the processor predicts).
    template <bool byMode>
    V output(int g, V lo, V b, V h) const {
#if !defined(__OPTIMIZE_SIZE__)
        if (byMode) switch (FilterMode(mode[g])) {
        case FilterMode::lowPass: return lo;
        case FilterMode::bandPass: return b;
        case FilterMode::highPass: return h;
        case FilterMode::notch: return h + lo;
        case FilterMode::peak: return h + b + lo;
        default: break;
        }
#endif
        const V sum = V::select(addBand[g], h + b, h) + lo;
        return (lo & pickLow[g]) | (b & pickBand[g]) | (h & pickHigh[g]) | (sum & pickSum[g]);
    }

    // One sample through vector g: the two updates with input x, and the output.
    V step(int g, V x, V& lo, V& b) const {
        update(g, x, lo, b);
        const V h = update(g, x, lo, b);
        return output<false>(g, lo, b, h);
    }

    // Block b (less each vector's lag) of samples from each of w lanes, transposed in and out,
    // through vectors begin .. end - 1 taking turns at every sample. All of the block's reads
    // come before its writes, so in-place lanes see their own input, and so do lanes reading a
    // buffer that another lane of the set replaces.
    void block(int begin, int end, int b) {
        constexpr int w = V::width;
        V x[capacity][w];
        for (int g = begin; g < end; ++g) V::gatherBlock(source[g], (b - behind[g]) * w, x[g]);
        for (int j = 0; j < w; ++j)
            for (int g = begin; g < end; ++g) x[g][j] = step(g, x[g][j], low[g], band[g]);
        for (int g = begin; g < end; ++g) V::scatterBlock(destination[g], (b - behind[g]) * w, x[g]);
    }

    // Blocks from .. to - 1 through the N vectors from g0 on, their states held in registers.
    template <int N>
    void blocks(int g0, int from, int to) {
        constexpr int w = V::width;
        V lo[N], b[N];
        for (int g = 0; g < N; ++g) {
            lo[g] = low[g0 + g];
            b[g] = band[g0 + g];
        }
        for (int k = from; k < to; ++k) {
            V x[N][w];
            for (int g = 0; g < N; ++g) V::gatherBlock(source[g0 + g], (k - behind[g0 + g]) * w, x[g]);
            for (int j = 0; j < w; ++j) {
                // Each update of every vector, then every output: in the order the chains
                // of dependent operations advance.
                V h[N];
                for (int g = 0; g < N; ++g) update(g0 + g, x[g][j], lo[g], b[g]);
                for (int g = 0; g < N; ++g) h[g] = update(g0 + g, x[g][j], lo[g], b[g]);
                for (int g = 0; g < N; ++g) x[g][j] = output<true>(g0 + g, lo[g], b[g], h[g]);
            }
            for (int g = 0; g < N; ++g) V::scatterBlock(destination[g0 + g], (k - behind[g0 + g]) * w, x[g]);
        }
        for (int g = 0; g < N; ++g) {
            low[g0 + g] = lo[g];
            band[g0 + g] = b[g];
        }
    }

    // Blocks from .. to - 1 through vectors g0 .. g1 - 1, every vector taking part.
    void allBlocks(int g0, int g1, int from, int to) {
#if !defined(__OPTIMIZE_SIZE__)
        switch (g1 - g0) {
        case 1: blocks<1>(g0, from, to); return;
        case 2: blocks<2>(g0, from, to); return;
        case 3: blocks<3>(g0, from, to); return;
        case 4: blocks<4>(g0, from, to); return;
        case 5: blocks<5>(g0, from, to); return;
        case 6: blocks<6>(g0, from, to); return;
        default: break;
        }
#endif
        for (int k = from; k < to; ++k) block(g0, g1, k);
    }
};

// Vectors of lanes that run over a frame together; more than this are split into groups run
// one after the other.
constexpr int filterVectorGroup = 6;

// Every block of samples through every vector of lanes in turn: the vectors' chains of
// dependent operations overlap, and the state of each stays in its lanes for the whole frame.
// Where a group holds vectors of both sets, those of second run one block (past the blocks,
// one sample) behind those of first, so they read what first has written and their chains
// overlap with first's too.
template <typename V>
void renderFilterLaneKernel(FilterLaneSet& first, FilterLaneSet& second, int count) {
    constexpr int w = V::width;
    const int firstVectors = first.lanes / w;
    const int vectors = firstVectors + second.lanes / w;
    FilterVectors<V> s;
    for (int g = 0; g < vectors; ++g) {
        FilterLaneSet& set = g < firstVectors ? first : second;
        const int k = (g < firstVectors ? g : g - firstVectors) * w;
        s.f[g] = V::load(set.frequency + k);
        s.q[g] = V::load(set.damping + k);
        s.low[g] = V::load(set.low + k);
        s.band[g] = V::load(set.band + k);
        s.pickLow[g] = laneMask<V>(set.pickLow + k);
        s.pickBand[g] = laneMask<V>(set.pickBand + k);
        s.pickHigh[g] = laneMask<V>(set.pickHigh + k);
        s.pickSum[g] = laneMask<V>(set.pickSum + k);
        s.addBand[g] = laneMask<V>(set.addBand + k);
        s.source[g] = set.source + k;
        s.destination[g] = set.destination + k;
#if !defined(__OPTIMIZE_SIZE__)
        s.mode[g] = set.mode[k];
        for (int j = 1; j < w; ++j)
            if (set.mode[k + j] != set.mode[k]) s.mode[g] = 0;
#endif
    }
    const int blocks = count / w;
    const int rest = count - blocks * w;
#if !defined(__OPTIMIZE_SIZE__)
    const int groups = (vectors + filterVectorGroup - 1) / filterVectorGroup;
#endif
    for (int group = 0, g0 = 0; g0 < vectors; ++group) {
#if defined(__OPTIMIZE_SIZE__)
        // Small builds: all of first's vectors, then all of second's.
        constexpr bool pipelined = false;
        const int g1 = g0 < firstVectors ? firstVectors : vectors;
#else
        constexpr bool pipelined = true;
        const int g1 = g0 + vectors / groups + (group < vectors % groups ? 1 : 0);
#endif
        // The vectors of second here, from split on, lag those of first before split.
        int split = firstVectors < g0 ? g0 : firstVectors > g1 ? g1 : firstVectors;
        const int lag = pipelined && g0 < split && split < g1 ? 1 : 0;
        if (lag == 0) split = g1;
        for (int g = g0; g < g1; ++g) s.behind[g] = g < split ? 0 : lag;
        if (lag == 1 && blocks > 0) {
            s.allBlocks(g0, split, 0, 1);
            s.allBlocks(g0, g1, 1, blocks);
            s.allBlocks(split, g1, blocks, blocks + 1);
        } else {
            s.allBlocks(g0, g1, 0, blocks);
        }
        // The rest one by one, in the same way.
        for (int t = 0; t < rest + lag; ++t) {
            const int begin = t < rest ? g0 : split;
            const int end = t > 0 ? g1 : split;
            const int i = blocks * w + t;
            V x[FilterVectors<V>::capacity];
            for (int g = begin; g < end; ++g) x[g] = V::gather(s.source[g], i - s.behind[g]);
            for (int g = begin; g < end; ++g) x[g] = s.step(g, x[g], s.low[g], s.band[g]);
            for (int g = begin; g < end; ++g) x[g].scatter(s.destination[g], i - s.behind[g]);
        }
        g0 = g1;
    }
    for (int g = 0; g < vectors; ++g) {
        FilterLaneSet& set = g < firstVectors ? first : second;
        const int k = (g < firstVectors ? g : g - firstVectors) * w;
        s.low[g].store(set.low + k);
        s.band[g].store(set.band + k);
    }
}

} // namespace
