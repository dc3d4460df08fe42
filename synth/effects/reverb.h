// Master reverb: per side four damped feedback combs, two allpasses and an output high-pass.
#pragma once
#include <cstdint>
#include <type_traits>

struct DspContext;

constexpr int32_t reverbLineLengths[12] = {
    1309, 1635, 1811, 1926, 220, 74,   // left combs 0..3, allpasses 0..1
    1327, 1631, 1833, 1901, 205, 77};  // right

struct Reverb {
    float combGain[4];
    float allpassGain[2];
    float sendGain;
    float damping;
    float lowCutCoef;
    int32_t position[12];     // in the order of reverbLineLengths
    float combState[8];       // left combs 0..3, right combs 0..3
    float outputState[2];     // high-pass state, left then right
    float combLeft0[1309], combLeft1[1635], combLeft2[1811], combLeft3[1926];
    float allpassLeft0[220], allpassLeft1[74];
    float combRight0[1327], combRight1[1631], combRight2[1833], combRight3[1901];
    float allpassRight0[205], allpassRight1[77];

    void init();
    void set(const float* params, DspContext& dsp);   // time, highCut, lowCut, volume (0..128)
    // Reads count samples of send and adds count stereo frames into master, with the lane
    // kernels of simdLevel (SimdLevel) or the scalar reference; all give the same bits.
    void render(const float* send, float* master, int count, int32_t simdLevel);
    void clearState();
};
static_assert(std::is_trivially_copyable_v<Reverb>);
