// Multi-mode distortion: overdrive, clipper, bit crusher, decimator and five filter modes.
// Mono in the voice, interleaved stereo in the channel strip.
#pragma once
#include <cstdint>
#include <type_traits>

#include "synth/modules/filter.h"

enum class DistortionMode : int32_t {
    off = 0, overdrive = 1, clip = 2, bitcrusher = 3, decimator = 4,
    lowPass = 5, bandPass = 6, highPass = 7, notch = 8, peak = 9
};

struct Distortion {
    int32_t mode;          // DistortionMode; 10 and above pass the signal like off
    float gain;            // input gain
    float outScale;        // output scale (overdrive, clip)
    float bias;            // offset added after the gain (overdrive, clip)
    float crushScale;      // input scale of the bit crusher
    int32_t crush;         // bit crusher step, in 16-bit sample units
    int32_t xorMask;       // bits flipped by the bit crusher
    uint32_t holdPhase;    // decimator clock phase
    uint32_t holdInc;      // decimator clock advance per sample
    float heldLeft;        // decimator value, mono or left
    float heldRight;       // decimator value, right
    Filter filterLeft;     // filter modes; the only one in mono use
    Filter filterRight;    // right side in stereo use
    // The last input gain of an overdrive and float(atan(gain)): the exact arctangent costs
    // a long chain of double operations, and the gain rarely changes between control frames.
    // Zeroed, the pair reads atan(0) = 0, which is right.
    float atanGain;
    float atanOfGain;

    void init();
    void set(const float* params, DspContext& dsp);   // mode, inputGain, param1, param2 (0..128)
    void render(const float* source, float* destination, int count);
    void renderStereo(const float* source, float* destination, int frames);
    // The same with the memoryless modes in the vector lanes of simdLevel (SimdLevel).
    void render(const float* source, float* destination, int count, int32_t simdLevel);
    void renderStereo(const float* source, float* destination, int frames, int32_t simdLevel);
};
static_assert(std::is_trivially_copyable_v<Distortion>);
