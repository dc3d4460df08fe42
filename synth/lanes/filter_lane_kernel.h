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
template <typename V>
void renderFilterLaneKernel(FilterLaneSet& set, int count) {
    constexpr int w = V::width;
    const int vectors = set.lanes / w;
    constexpr int maxVectors = maxLaneFilters / w;
    V f[maxVectors], q[maxVectors], low[maxVectors], band[maxVectors];
    V pickLow[maxVectors], pickBand[maxVectors], pickHigh[maxVectors], pickSum[maxVectors],
        addBand[maxVectors];
    for (int g = 0; g < vectors; ++g) {
        f[g] = V::load(set.frequency + g * w);
        q[g] = V::load(set.damping + g * w);
        low[g] = V::load(set.low + g * w);
        band[g] = V::load(set.band + g * w);
        pickLow[g] = laneMask<V>(set.pickLow + g * w);
        pickBand[g] = laneMask<V>(set.pickBand + g * w);
        pickHigh[g] = laneMask<V>(set.pickHigh + g * w);
        pickSum[g] = laneMask<V>(set.pickSum + g * w);
        addBand[g] = laneMask<V>(set.addBand + g * w);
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
    // Blocks of w samples from each of w lanes, transposed in and out (a block's reads all
    // come before its writes, so in-place lanes see their own input), the vectors taking
    // turns at every sample; the rest one by one.
    int i = 0;
    for (; i + w <= count; i += w) {
        V x[maxVectors][w];
        for (int g = 0; g < vectors; ++g) V::gatherBlock(set.source + g * w, i, x[g]);
        for (int j = 0; j < w; ++j)
            for (int g = 0; g < vectors; ++g) x[g][j] = step(g, x[g][j]);
        for (int g = 0; g < vectors; ++g) V::scatterBlock(set.destination + g * w, i, x[g]);
    }
    for (; i < count; ++i)
        for (int g = 0; g < vectors; ++g) step(g, V::gather(set.source + g * w, i)).scatter(set.destination + g * w, i);
    for (int g = 0; g < vectors; ++g) {
        low[g].store(set.low + g * w);
        band[g].store(set.band + g * w);
    }
}

} // namespace
