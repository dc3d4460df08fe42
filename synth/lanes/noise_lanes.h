// The noise oscillators of many voices as vector lanes: each generator and its filter in
// a lane, the signal (before it is added or multiplied in) into a buffer of its own.
#pragma once
#include <cstdint>

#include "synth/modules/oscillator.h"

constexpr int maxNoiseLanes = 96 + 7;   // three oscillators of 32 voices, and the padding

struct NoiseLaneSet {
    uint32_t seed[maxNoiseLanes];
    float cutoff[maxNoiseLanes];
    float damping[maxNoiseLanes];
    float gain[maxNoiseLanes];
    float low[maxNoiseLanes];
    float band[maxNoiseLanes];
    float* destination[maxNoiseLanes];
    Oscillator* oscillator[maxNoiseLanes];
    int32_t lanes;

    void clear() { lanes = 0; }
    // A noise oscillator whose signal, g ((high + low) r + band), goes to destination.
    void add(Oscillator& osc, float* destination);
    // count samples of every lane (padded, as FilterLaneSet pads); states back into the oscillators.
    void render(int count, int32_t simdLevel);
};
