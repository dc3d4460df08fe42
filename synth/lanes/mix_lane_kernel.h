// The gain ramp kernel, written once over a lane vector type (lane_vector.h): one voice per
// lane, so the voices' chains of additions run side by side.
#pragma once
#include "synth/lanes/lane_vector.h"
#include "synth/lanes/mix_lanes.h"

namespace {

template <typename V>
void rampGainKernel(const float* gains, const float* steps, float* const* rows, float* ends, int lanes, int count) {
    constexpr int w = V::width;
    constexpr int maxVectors = (maxRampLanes + w - 1) / w;
    const int vectors = lanes / w;
    V ramp[maxVectors], step[maxVectors];
    for (int g = 0; g < vectors; ++g) {
        ramp[g] = V::load(gains + g * w);
        step[g] = V::load(steps + g * w);
    }
    int i = 0;
    for (; i + w <= count; i += w) {
        for (int g = 0; g < vectors; ++g) {
            V block[w];
            for (int j = 0; j < w; ++j) {
                block[j] = ramp[g];
                ramp[g] = ramp[g] + step[g];
            }
            V::scatterBlock(rows + g * w, i, block);
        }
    }
    for (; i < count; ++i) {
        for (int g = 0; g < vectors; ++g) {
            ramp[g].scatter(rows + g * w, i);
            ramp[g] = ramp[g] + step[g];
        }
    }
    for (int g = 0; g < vectors; ++g) ramp[g].store(ends + g * w);
}

} // namespace
