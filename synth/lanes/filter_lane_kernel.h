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

// Every block of samples through every vector of lanes in turn: the vectors' chains of
// dependent operations overlap, and the state of each stays in its lanes for the whole frame.
// The vectors of second run one block (or, past the blocks, one sample) behind those of
// first, so they read what first has written and their chains overlap with first's too.
template <typename V>
void renderFilterLaneKernel(FilterLaneSet& first, FilterLaneSet& second, int count) {
    constexpr int w = V::width;
    constexpr int maxVectors = 2 * (maxLaneFilters / w);
    const int firstVectors = first.lanes / w;
    const int vectors = firstVectors + second.lanes / w;
    V f[maxVectors], q[maxVectors], low[maxVectors], band[maxVectors];
    V pickLow[maxVectors], pickBand[maxVectors], pickHigh[maxVectors], pickSum[maxVectors],
        addBand[maxVectors];
    const float* const* source[maxVectors];
    float* const* destination[maxVectors];
    int behind[maxVectors];   // 1 for the vectors of second
    for (int g = 0; g < vectors; ++g) {
        FilterLaneSet& set = g < firstVectors ? first : second;
        const int k = (g < firstVectors ? g : g - firstVectors) * w;
        f[g] = V::load(set.frequency + k);
        q[g] = V::load(set.damping + k);
        low[g] = V::load(set.low + k);
        band[g] = V::load(set.band + k);
        pickLow[g] = laneMask<V>(set.pickLow + k);
        pickBand[g] = laneMask<V>(set.pickBand + k);
        pickHigh[g] = laneMask<V>(set.pickHigh + k);
        pickSum[g] = laneMask<V>(set.pickSum + k);
        addBand[g] = laneMask<V>(set.addBand + k);
        source[g] = set.source + k;
        destination[g] = set.destination + k;
        behind[g] = g < firstVectors ? 0 : 1;
    }
    // One sample through vector g: the two updates with input x; returns the output by mode.
    auto step = [&](int g, V x) {
        V lo = low[g], b = band[g];
        lo = lo + f[g] * b;
        V h = x - q[g] * b - lo;
        b = b + f[g] * h;
        lo = lo + f[g] * b;
        h = x - q[g] * b - lo;
        b = b + f[g] * h;
        low[g] = lo;
        band[g] = b;
        const V sum = V::select(addBand[g], h + b, h) + lo;
        return (lo & pickLow[g]) | (b & pickBand[g]) | (h & pickHigh[g]) | (sum & pickSum[g]);
    };
    // Blocks of w samples from each of w lanes, transposed in and out, the vectors taking
    // turns at every sample; the rest one by one. All of a turn's reads come before its
    // writes, so in-place lanes see their own input, and so do lanes reading a buffer that
    // another lane of the set replaces.
    const int lag = vectors > firstVectors ? 1 : 0;
    const int blocks = count / w;
    for (int b = 0; b < blocks + lag; ++b) {
        const int begin = b < blocks ? 0 : firstVectors;
        const int end = b > 0 ? vectors : firstVectors;
        V x[maxVectors][w];
        for (int g = begin; g < end; ++g) V::gatherBlock(source[g], (b - behind[g]) * w, x[g]);
        for (int j = 0; j < w; ++j)
            for (int g = begin; g < end; ++g) x[g][j] = step(g, x[g][j]);
        for (int g = begin; g < end; ++g) V::scatterBlock(destination[g], (b - behind[g]) * w, x[g]);
    }
    const int rest = count - blocks * w;
    for (int t = 0; t < rest + lag; ++t) {
        const int begin = t < rest ? 0 : firstVectors;
        const int end = t > 0 ? vectors : firstVectors;
        const int i = blocks * w + t;
        V x[maxVectors];
        for (int g = begin; g < end; ++g) x[g] = V::gather(source[g], i - behind[g]);
        for (int g = begin; g < end; ++g) x[g] = step(g, x[g]);
        for (int g = begin; g < end; ++g) x[g].scatter(destination[g], i - behind[g]);
    }
    for (int g = 0; g < vectors; ++g) {
        FilterLaneSet& set = g < firstVectors ? first : second;
        const int k = (g < firstVectors ? g : g - firstVectors) * w;
        low[g].store(set.low + k);
        band[g].store(set.band + k);
    }
}

} // namespace
