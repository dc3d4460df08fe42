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

// Every sample through every vector of lanes in turn: the vectors' chains of dependent
// operations overlap, and the state of each stays in its lanes for the whole frame.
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
    for (int i = 0; i < count; ++i) {
        for (int g = 0; g < vectors; ++g) {
            const V x = V::gather(set.source + g * w, i);
            V lo = low[g], b = band[g];
            lo = lo + f[g] * b;
            V h = x - q[g] * b - lo;
            b = b + f[g] * h;
            lo = lo + f[g] * b;
            h = x - q[g] * b - lo;
            b = b + f[g] * h;
            const V sum = V::select(addBand[g], h + b, h) + lo;
            const V out = (lo & pickLow[g]) | (b & pickBand[g]) | (h & pickHigh[g]) | (sum & pickSum[g]);
            out.scatter(set.destination + g * w, i);
            low[g] = lo;
            band[g] = b;
        }
    }
    for (int g = 0; g < vectors; ++g) {
        low[g].store(set.low + g * w);
        band[g].store(set.band + g * w);
    }
}

} // namespace
