// Many independent filters run as vector lanes: the voices' filters of a whole frame, four
// or eight at a time, with the scalar filter's operations in every lane.
#pragma once
#include <cstdint>

#include "synth/modules/filter.h"

// Instruction sets of the lane kernels; the engine takes the best its processor runs (avx2:
// with fused multiply-adds).
enum class SimdLevel : int32_t { scalar = 0, sse2 = 1, avx2 = 2 };
int32_t bestSimdLevel();   // SimdLevel of this build on this processor

// Filters of one pass, in structure-of-arrays form; lane k reads source[k] and writes
// destination[k] (possibly the same buffer). Lanes may filter in place, and a lane may
// replace a buffer that lanes added before it read; no lane reads what another of its set
// writes.
// renderFilterLaneSets pads a set to whole vectors with copies of its last lane, which
// compute and store that lane's own samples again.
constexpr int maxLaneFilters = 64 + 7;   // two filters of 32 voices, and the padding
struct FilterLaneSet {
    float frequency[maxLaneFilters];
    float damping[maxLaneFilters];
    float low[maxLaneFilters];
    float band[maxLaneFilters];
    uint32_t pickLow[maxLaneFilters];    // all ones where the output is low (low pass)
    uint32_t pickBand[maxLaneFilters];   // band pass
    uint32_t pickHigh[maxLaneFilters];   // high pass
    uint32_t pickSum[maxLaneFilters];    // notch (high + low) and peak ((high + band) + low)
    uint32_t addBand[maxLaneFilters];    // peak
    int32_t mode[maxLaneFilters];        // FilterMode, 1..5
    const float* source[maxLaneFilters];
    float* destination[maxLaneFilters];
    Filter* filter[maxLaneFilters];
    int32_t lanes;

    void clear() { lanes = 0; }
    // A filter of mode 1..5 (not passesThrough) from source into destination. Inline: the
    // voices add one or two each per frame.
    void add(Filter& f, const float* source, float* destination);
};

inline void FilterLaneSet::add(Filter& f, const float* from, float* to) {
    const int k = lanes++;
    const int32_t mode = f.mode & 7;
    frequency[k] = f.frequency;
    damping[k] = f.damping;
    low[k] = f.low;
    band[k] = f.band;
    pickLow[k] = mode == int32_t(FilterMode::lowPass) ? ~0u : 0u;
    pickBand[k] = mode == int32_t(FilterMode::bandPass) ? ~0u : 0u;
    pickHigh[k] = mode == int32_t(FilterMode::highPass) ? ~0u : 0u;
    pickSum[k] = mode >= int32_t(FilterMode::notch) ? ~0u : 0u;
    addBand[k] = mode == int32_t(FilterMode::peak) ? ~0u : 0u;
    this->mode[k] = mode;
    source[k] = from;
    destination[k] = to;
    filter[k] = &f;
}

// Every lane of first and then every lane of second over count samples, as if first ran
// over the whole frame before second began: second's lanes may read what first's write.
// Stores the states back into the filters.
void renderFilterLaneSets(FilterLaneSet& first, FilterLaneSet& second, int count, int32_t simdLevel);
