// Low-frequency oscillator, stepped once per control frame; a modulation source only.
#pragma once
#include <cstdint>
#include <type_traits>

struct DspContext;

enum class LfoMode : int32_t { saw = 0, triangle = 1, pulse = 2, sine = 3, sampleHold = 4 };

struct Lfo {
    float output;          // waveform * scale + offset, written at every tick
    int32_t mode;          // LfoMode; the tick uses the low three bits, 5..7 give 0
    int32_t keySync;       // non-zero: restart at startPhase at every note-on
    int32_t envMode;       // non-zero: one-shot, the phase stops at the end of the cycle
    uint32_t phaseInc;     // phase advance per frame
    uint32_t phase;        // 2^32 per cycle
    uint32_t startPhase;   // phase taken at a synchronised note-on
    float scale;           // waveform multiplier, negative for the negative polarity
    float offset;          // added after scaling, non-zero for the bipolar polarity
    uint32_t randomState;  // sample-and-hold generator state
    uint32_t lastPhase;    // phase at the previous tick

    void init(uint32_t seed);   // seed: the sample-and-hold generator's first state
    // mode, keySync, envMode, rate, phase, polarity, amplify (0..128)
    void set(const float* params, DspContext& dsp);
    void keyOn();
    void tick();
};
static_assert(std::is_trivially_copyable_v<Lfo>);
