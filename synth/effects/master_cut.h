// The master chain's low cut and high cut: two one-pole filters per side, in that order.
#pragma once
#include <cstdint>
#include <type_traits>

// The field order is the engine block's: the coefficients sit among the states.
struct MasterCut {
    float lowCutCoefficient;    // k1 = ((masterLowCut + 1) / 128)^2
    float lowCutStateLeft;
    float highCutStateLeft;
    float highCutCoefficient;   // k2 = ((masterHighCut + 1) / 128)^2; exactly 1 bypasses
    float lowCutStateRight;
    float highCutStateRight;

    void set(float lowCut, float highCut);   // masterLowCut, masterHighCut (0..127)
    void render(float* buffer, int32_t count);   // count interleaved stereo frames, in place
    void clearState();   // the four states to 0, the coefficients kept
};
static_assert(std::is_trivially_copyable_v<MasterCut> && sizeof(MasterCut) == 6 * sizeof(float));
