// Envelope generator: linear attack, exponential decay, sustain drift and release,
// stepped once per control frame on a 0..128 scale.
#pragma once
#include <cstdint>
#include <type_traits>

struct DspContext;

enum class EnvelopeState : int32_t { off = 0, attack = 1, decay = 2, sustain = 3, release = 4 };

struct Envelope {
    float output;          // level * gain, written at every tick
    int32_t state;         // EnvelopeState
    float level;           // 0..128
    float attackStep;      // added per frame during attack
    float decayFactor;     // multiplier per frame during decay
    float sustainLevel;    // 0..128, where decay ends
    float sustainFactor;   // multiplier per frame during sustain (1 = hold)
    float releaseFactor;   // multiplier per frame during release
    float gain;            // amplify / 128

    void init();
    // attack, decay, sustain, sustainTime, release, amplify (0..128)
    void set(const float* params, DspContext& dsp);
    void tick(int32_t gate);
};
static_assert(std::is_trivially_copyable_v<Envelope>);
