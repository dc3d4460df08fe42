// Voice oscillator: alias-reduced triangle/saw and pulse, sine, filtered noise and FM.
#pragma once
#include <cstdint>
#include <type_traits>

struct DspContext;

enum class OscillatorMode : int32_t { off = 0, triSaw = 1, pulse = 2, sine = 3, noise = 4, fm = 5 };

struct Oscillator {
    int32_t mode;          // OscillatorMode; the renderer uses the low three bits
    int32_t ringMod;       // bit 0 set: multiply into the buffer instead of adding
    uint32_t phase;        // position in the cycle, 2^32 per cycle
    int32_t phaseInc;      // phase advance per sample, used as an unsigned addend
    uint32_t colorPhase;   // peak of the triangle/saw, edge of the pulse
    float noiseCutoff;     // frequency coefficient of the noise filter
    float noiseDamping;    // damping and output mix of the noise filter
    uint32_t noiseSeed;    // noise generator state
    float gain;            // volume / 128
    float noiseLow;        // noise filter low-pass state
    float noiseBand;       // noise filter band-pass state
    float note;            // semitones: note number + voice transpose, written by the voice
    float pitchOffset;     // semitones: the oscillator's own transpose and detune

    void init(uint32_t seed);   // seed: the noise generator's first state
    // mode, ringMod, transpose, detune, color, volume (0..128)
    void set(const float* params, DspContext& dsp);
    void setPitch(DspContext& dsp);
    void render(float* buffer, int count);   // count >= 1, in place
};
static_assert(std::is_trivially_copyable_v<Oscillator>);

// The per-call constants of the exact-mean closed forms, shared by Oscillator::render and its
// vector kernels so both evaluate the same rows from the same numbers: g the gain, c the peak
// or edge and d the increment as fractions of a cycle, invD = 1 / d.
struct TriSawForm {
    float g, c, d, invD;
    float fall, rise;           // slopes A = -g / (1 - c) and B = g / c
    float fallWrap, riseWrap;   // A (1 - d) and B (1 - d)
};
struct PulseForm {
    float g, c, invD;
    float afterStartThenEdge;   // 2c g/d - g
    float afterEdgeThenStart;   // g + (2c - 2) g/d
};
TriSawForm triSawForm(const Oscillator& osc);
PulseForm pulseForm(const Oscillator& osc);
