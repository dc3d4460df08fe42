// The noise lane kernel over a lane vector type: renderNoise's generator and filter per lane.
#pragma once
#include "synth/lanes/lane_vector.h"
#include "synth/lanes/noise_lanes.h"

namespace {

// Renders each lane's noise by stepping its generator, scaling the result and running it through a
// two-state filter, one vector of lanes at a time. Seeds and filter states are loaded once,
// carried through all samples and stored back, so the next call continues the signal.
template <typename V>
void renderNoiseLaneKernel(NoiseLaneSet& set, int count) {
    using Seeds = typename V::Seeds;
    constexpr int w = V::width;
    const int vectors = set.lanes / w;
    const V scale = V::set1(1.0f / 4194304.0f), one = V::set1(1.0f);
    for (int g = 0; g < vectors; ++g) {
        Seeds seed = Seeds::load(set.seed + g * w);
        const V f = V::load(set.cutoff + g * w), r = V::load(set.damping + g * w), gain = V::load(set.gain + g * w);
        V low = V::load(set.low + g * w), band = V::load(set.band + g * w);
        float* const* out = set.destination + g * w;
        for (int i = 0; i < count; ++i) {
            seed.next();
            // Maps 0 to -1, 4194304 to 0 and 6291456 to 0.5.
            const V n = seed.top23() * scale - one;
            // The order matters: low uses the old band, high the new low, and band the new high.
            low = low + f * band;
            const V high = n - r * band - low;
            band = band + f * high;
            (gain * ((high + low) * r + band)).scatter(out, i);
        }
        seed.store(set.seed + g * w);
        low.store(set.low + g * w);
        band.store(set.band + g * w);
    }
}

} // namespace
