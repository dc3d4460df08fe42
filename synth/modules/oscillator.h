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

// Number of samples, at most limit, from this phase on that stay on one of the two rows that
// last longer than a sample: row 5 (inc <= phase < colorPhase, the part before the peak or
// edge) and row 0 (phase - inc >= colorPhase with no wrap since, the part after it). Within
// such a run the phase grows without wrapping, so the row (meanRow in oscillator.cpp) is the
// same for every sample; the run ends where the phase reaches colorPhase or would wrap. 0 for
// any other row. Rendering runs as plain loops removes the per-sample row choice and lets
// them vectorise.
inline int steadyRun(uint32_t phase, uint32_t inc, uint32_t colorPhase, int limit) {
    if (phase < inc) return 0;                                    // wrapped: rows 2, 3, 6, 7
    uint32_t steps;                                               // samples left on the row, - 1
    if (phase < colorPhase) steps = colorPhase - phase - 1;       // row 5 while phase < colorPhase
    else if (phase - inc >= colorPhase) steps = 0xFFFFFFFFu - phase;   // row 0 until the wrap
    else return 0;                                                // row 4, the sample after the edge
    if (inc == 0) return limit;
    steps /= inc;
    return steps >= uint32_t(limit) ? limit : int(steps) + 1;
}

TriSawForm triSawForm(const Oscillator& osc);
PulseForm pulseForm(const Oscillator& osc);
