// Stereo delay with a triangle LFO on both taps: the channel chorus and the master delay.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

struct DspContext;

// Weight of the nearer sample in a tap read: 1 - phaseToFraction(low), the top 23 bits of the
// LFO product's low word. Built by placing those bits in the mantissa of a float in [1, 2) and
// subtracting it from 2, which is exact and needs no conversion.
inline float tapWeight(uint32_t low) {
    const uint32_t bits = 0x3F800000u | (low >> 9);
    float oneAndFraction;
    std::memcpy(&oneAndFraction, &bits, sizeof(bits));
    return 2.0f - oneAndFraction;
}

struct ModDelay {
    float* lineLeft;            // lineMask + 1 floats, owned by the engine
    float* lineRight;
    int32_t lineMask;           // 2047 chorus, 32767 master delay
    int32_t writeIndex;
    int32_t delaySamplesLeft;   // base delay of the left tap
    int32_t delaySamplesRight;  // base delay of the right tap
    uint32_t lfoPhase;          // 2^32 per cycle
    uint32_t lfoIncrement;      // per sample
    uint32_t phaseOffset;       // added to lfoPhase for the right tap
    int32_t depthSamples;       // LFO depth in whole samples
    float feedbackGain;
    float dryGain;              // chorus only
    float wetGain;              // 0 = bypass, everything frozen

    void init();
    // amount, feedback, delayLeft, delayRight, modRate, modDepth, modPhase (0..128)
    void set(const float* params, DspContext& dsp);
    void renderInsert(float* buffer, int count);   // count stereo frames in place
    // Reads count samples of send and adds count stereo frames into master.
    void renderSend(const float* send, float* master, int count);
    // The same with whole vectors of frames in the lanes of simdLevel (SimdLevel).
    void renderInsert(float* buffer, int count, int32_t simdLevel);
    void renderSend(const float* send, float* master, int count, int32_t simdLevel);
};
static_assert(std::is_trivially_copyable_v<ModDelay>);
