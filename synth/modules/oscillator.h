// Voice oscillator: alias-reduced triangle/saw and pulse, sine, filtered noise and FM.
#pragma once
#include <cstdint>
#include <type_traits>

#include "synth/modules/dsp.h"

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
    // set where only the parameters of the changed bits (bit i for params[i]) differ from the
    // last set's: the settings made from the others are kept. The pitch is set again with
    // transpose or detune (bits 2 or 3), as a new note needs.
    void set(const float* params, DspContext& dsp, uint32_t changed);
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

// Internal linkage on purpose: the kernels built for AVX2 include this too and need copies of
// their own, built for AVX2; a call from there into a copy built for SSE2 would switch the
// vector register state on every call, which costs more than the whole frame of samples.
namespace {

// Number of samples, at most limit, from this phase on that stay on one of the two rows that
// last longer than a sample: row 5 (inc <= phase < colorPhase, the part before the peak or
// edge) and row 0 (phase - inc >= colorPhase with no wrap since, the part after it). Within
// such a run the phase grows without wrapping, so the row (meanRow in oscillator.cpp) is the
// same for every sample; the run ends where the phase reaches colorPhase or would wrap. 0 for
// any other row. Rendering runs as plain loops removes the per-sample row choice and lets
// them vectorise.
// steadyRoom is the phase left on the row past this sample (the run is room / inc + 1
// samples), -1 on the other rows.
inline int64_t steadyRoom(uint32_t phase, uint32_t inc, uint32_t colorPhase) {
    if (phase < inc) return -1;                                   // wrapped: rows 2, 3, 6, 7
    if (phase < colorPhase) return colorPhase - phase - 1;        // row 5 while phase < colorPhase
    if (phase - inc >= colorPhase) return 0xFFFFFFFFu - phase;    // row 0 until the wrap
    return -1;                                                    // row 4, the sample after the edge
}
inline int steadyRun(uint32_t phase, uint32_t inc, uint32_t colorPhase, int limit) {
    const int64_t room = steadyRoom(phase, inc, colorPhase);
    if (room < 0) return 0;
    if (inc == 0) return limit;
    const uint32_t steps = uint32_t(room) / inc;                  // samples left on the row, - 1
    return steps >= uint32_t(limit) ? limit : int(steps) + 1;
}

// phaseToFraction keeps 23 bits, so an increment below 512 reads as d = 0; it is taken as the
// smallest step 2^-23 instead, which keeps the wrap rows finite (their 1/d would be infinite
// and turn the voice into NaN).
inline float meanStep(const Oscillator& osc) {
    const float d = phaseToFraction(uint32_t(osc.phaseInc));
    return d == 0.0f ? 1.0f / 8388608.0f : d;
}

// A peak in (0, 512) reads as c = 0 like a small increment reads as d = 0, and gets the same
// smallest step: the rising slope g / c would be infinite, and infinity times a zero u is NaN.
// colorPhase 0 keeps c = 0, as it has no rising segment and no row uses the slope. (The pulse
// has no slope and needs no guard.)
inline TriSawForm triSawForm(const Oscillator& osc) {
    TriSawForm f;
    f.g = osc.gain;
    f.c = phaseToFraction(osc.colorPhase);
    if (f.c == 0.0f && osc.colorPhase != 0) f.c = 1.0f / 8388608.0f;
    f.d = meanStep(osc);
    f.invD = 1.0f / f.d;
    f.fall = -f.g / (1.0f - f.c);
    f.rise = f.g / f.c;
    const float oneMinusD = 1.0f - f.d;
    f.fallWrap = f.fall * oneMinusD;
    f.riseWrap = f.rise * oneMinusD;
    return f;
}

inline PulseForm pulseForm(const Oscillator& osc) {
    PulseForm f;
    f.g = osc.gain;
    f.c = phaseToFraction(osc.colorPhase);
    f.invD = 1.0f / meanStep(osc);
    // The rows are evaluated left to right as written: 2(c - phi) g / d is ((2(c - phi)) g) / d.
    f.afterStartThenEdge = 2.0f * f.c * f.g * f.invD - f.g;
    f.afterEdgeThenStart = f.g + (2.0f * f.c - 2.0f) * f.g * f.invD;
    return f;
}

} // namespace
