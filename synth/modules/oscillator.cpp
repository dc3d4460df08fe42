// Voice oscillator: exact-mean triangle/saw and pulse, polynomial sine, filtered noise, FM.
#include "synth/modules/oscillator.h"

#include "synth/modules/dsp.h"

namespace {

// With noiseDamping at its largest, 1, the stability sum is 1.0609 + 2.06 = 3.1209, below the 4
// named in setPitch.
constexpr float maxNoiseCutoff = 1.03f;

// Writes v into the buffer: multiplied in with ring modulation, added otherwise.
template <bool Ring>
inline void emit(float* out, float v) {
    if (Ring) *out = *out * v;
    else *out = *out + v;
}

// Row index Lprev * 4 + W * 2 + Lcur of the closed forms.
inline uint32_t meanRow(uint32_t phase, uint32_t inc, uint32_t colorPhase) {
    // The unsigned subtraction recovers the previous sample's phase even across a wrap, and phase
    // < inc tells that a wrap took place. Example with inc 0x10000000 and colorPhase 0x80000000:
    // phase 0x88000000 came from 0x78000000 and gives row 4, phase 0x08000000 came from 0xF8000000
    // and gives row 3.
    return (uint32_t(phase - inc < colorPhase) << 2) | (uint32_t(phase < inc) << 1) |
           uint32_t(phase < colorPhase);
}

template <bool Ring>
void renderTriSaw(Oscillator& osc, float* buffer, int count) {
    const TriSawForm f = triSawForm(osc);
    const float g = f.g, c = f.c, d = f.d, invD = f.invD;
    const float A = f.fall, B = f.rise;
    const float aWrap = f.fallWrap, bWrap = f.riseWrap;
    const uint32_t inc = uint32_t(osc.phaseInc);
    const uint32_t colorPhase = osc.colorPhase;
    uint32_t phase = osc.phase;
    for (int i = 0; i < count; ++i) {
        // Example: phase and inc 0x10000000 with colorPhase 0x80000000 give a run of 7 samples,
        // the last at 0x70000000. A result of 0 means that this sample needs a row of its own.
        if (const int run = steadyRun(phase, inc, colorPhase, count - i)) {
            // Rows 5 and 1 rise with slope B, rows 0 and 6 fall with slope A.
            const float slope = phase < colorPhase ? B : A;
            float* out = buffer + i;
            for (int j = 0; j < run; ++j) {
                // The phase is computed from j instead of being carried along, so no pass of the
                // loop depends on the one before.
                const float u = phaseToFraction(phase + uint32_t(j) * inc) - c;
                emit<Ring>(out + j, g + slope * (2.0f * u - d));
            }
            phase += uint32_t(run) * inc;
            // The outer loop's ++i adds the remaining one.
            i += run - 1;
            continue;
        }
        // The last step crossed the peak, the wrap or both, so the mean has to join pieces of
        // different slope.
        const float u = phaseToFraction(phase) - c;
        float v;
        switch (meanRow(phase, inc, colorPhase)) {
        case 0: case 6: v = g + A * (2.0f * u - d); break;
        case 5: case 1: v = g + B * (2.0f * u - d); break;
        // The step began before the peak and ended after it: e is the start and u the end, both
        // measured from the peak, and the two integrals are added and divided by d.
        case 4: {
            const float e = u - d;
            v = g + (A * (u * u) - B * (e * e)) * invD;
            break;
        }
        // The step fell to the end of the cycle and rose again after the wrap; the 1 in e places
        // its start in the previous cycle.
        case 3: {
            const float e = 1.0f + u - d;
            v = g - (g + A * (e * e) - B * (u * u)) * invD;
            break;
        }
        // The step holds the wrap and the whole rising segment; row 7 holds the whole falling one.
        case 2: v = g - (g + aWrap * (2.0f * u + 1.0f - d)) * invD; break;
        default: v = g - (g + bWrap * (2.0f * u + 1.0f - d)) * invD; break;   // row 7
        }
        emit<Ring>(buffer + i, v);
        phase += inc;
    }
    osc.phase = phase;
}

template <bool Ring>
void renderPulse(Oscillator& osc, float* buffer, int count) {
    const PulseForm f = pulseForm(osc);
    const float g = f.g, c = f.c, invD = f.invD;
    const uint32_t inc = uint32_t(osc.phaseInc);
    const uint32_t colorPhase = osc.colorPhase;
    uint32_t phase = osc.phase;
    for (int i = 0; i < count; ++i) {
        if (const int run = steadyRun(phase, inc, colorPhase, count - i)) {
            // Rows 5 and 1 give g, rows 0 and 6 give -g.
            const float v = phase < colorPhase ? g : -g;
            float* out = buffer + i;
            for (int j = 0; j < run; ++j) emit<Ring>(out + j, v);
            phase += uint32_t(run) * inc;
            i += run - 1;
            continue;
        }
        const float phi = phaseToFraction(phase);
        float v;
        switch (meanRow(phase, inc, colorPhase)) {
        case 0: case 6: v = -g; break;
        case 5: case 1: v = g; break;
        // The mean of g before the edge and -g after it. With g = 1, c = 0.5, d = 0.1 and phi =
        // 0.53, 0.07 of the step is high and 0.03 low, which gives 0.4.
        case 4: v = g + 2.0f * (c - phi) * g * invD; break;
        case 3: v = 2.0f * phi * g * invD - g; break;
        // Both edges lie inside the step, so the mean does not depend on phi and pulseForm
        // computes it once.
        case 2: v = f.afterStartThenEdge; break;
        default: v = f.afterEdgeThenStart; break;   // row 7
        }
        emit<Ring>(buffer + i, v);
        phase += inc;
    }
    osc.phase = phase;
}

template <bool Ring>
void renderSine(Oscillator& osc, float* buffer, int count) {
    const float g = osc.gain;
    const uint32_t inc = uint32_t(osc.phaseInc);
    uint32_t phase = osc.phase;
    for (int i = 0; i < count; ++i) {
        // A quarter cycle is added and the upper half mirrored, which folds the cycle into the
        // range of the polynomial. Phase 0 gives half = 0.5 and x = 0; phase 0x40000000 gives x
        // just below pi/2.
        uint32_t q = phase + 0x40000000u;
        if (q & 0x80000000u) q = ~q;
        const float half = float((q >> 8) & 0x7FFFFFu) * (1.0f / 8388608.0f);   // q / 2^31
        const float x = 3.1415927f * (1.0f + half) - 4.712389f;                 // [-pi/2, pi/2)
        emit<Ring>(buffer + i, g * x * sinePolynomial(x * x));
        phase += inc;
    }
    osc.phase = phase;
}

template <bool Ring>
void renderNoise(Oscillator& osc, float* buffer, int count) {
    const float g = osc.gain;
    const float f = osc.noiseCutoff;
    const float r = osc.noiseDamping;
    uint32_t seed = osc.noiseSeed;
    float low = osc.noiseLow;
    float band = osc.noiseBand;
    for (int i = 0; i < count; ++i) {
        seed = nextRandom(seed);
        const float n = float(seed >> 9) * (1.0f / 4194304.0f) - 1.0f;   // [-1, 1)
        low = low + f * band;
        const float high = n - r * band - low;
        band = band + f * high;
        // With r = 1 this is high + low + band; with r = 0 band alone remains.
        emit<Ring>(buffer + i, g * ((high + low) * r + band));
    }
    osc.noiseSeed = seed;
    osc.noiseLow = low;
    osc.noiseBand = band;
}

// The modulator is what the earlier oscillators left in the buffer; it is replaced.
template <bool Ring>
void renderFm(Oscillator& osc, float* buffer, int count) {
    const float g = osc.gain;
    const uint32_t inc = uint32_t(osc.phaseInc);
    uint32_t phase = osc.phase;
    for (int i = 0; i < count; ++i) {
        const float x = buffer[i];
        // The modulator shifts the phase by 2x cycles, so x = 0.25 moves it half a cycle. On a
        // silent buffer this is a plain sine, or silence with ring modulation.
        const float v = g * fastSin(6.2831855f * (1.0f + phaseToFraction(phase) + 2.0f * x));
        buffer[i] = Ring ? x * v : v;
        phase += inc;
    }
    osc.phase = phase;
}

template <bool Ring>
void renderMode(Oscillator& osc, float* buffer, int count) {
    switch (OscillatorMode(osc.mode & 7)) {
    case OscillatorMode::triSaw: renderTriSaw<Ring>(osc, buffer, count); break;
    case OscillatorMode::pulse: renderPulse<Ring>(osc, buffer, count); break;
    case OscillatorMode::sine: renderSine<Ring>(osc, buffer, count); break;
    case OscillatorMode::noise: renderNoise<Ring>(osc, buffer, count); break;
    case OscillatorMode::fm: renderFm<Ring>(osc, buffer, count); break;
    default: break;   // off, 6 and 7: buffer and phase untouched
    }
}

} // namespace

void Oscillator::init(uint32_t seed) {
    phase = 0;
    noiseLow = 0.0f;
    noiseBand = 0.0f;
    noiseSeed = seed;
}

void Oscillator::set(const float* params, DspContext& dsp) { set(params, dsp, 0x3F); }

void Oscillator::set(const float* params, DspContext& dsp, uint32_t changed) {
    if (changed & 1) mode = roundToInt32(params[0]);
    if (changed & 2) ringMod = roundToInt32(params[1]);
    if (changed & 0xC) {
        // 64 is the centre of both. Transpose 76 with detune 96 gives 12 + 0.25 semitones.
        pitchOffset = (params[2] - 64.0f) + (params[3] - 64.0f) / 128.0f;
        setPitch(dsp);
    }
    if (changed & 0x20) gain = params[5] / 128.0f;
    if (changed & 0x10) {
        const float color = params[4] / 128.0f;
        colorPhase = phaseFromFraction(color);
        noiseDamping = 1.0f - detmath::sqrtf(color);
    }
}

// phaseInc depends on note, so this must run again whenever note changes. The noise cutoff follows
// pitchOffset alone and ignores the note.
void Oscillator::setPitch(DspContext& dsp) {
    noiseCutoff = dsp.expRange10((pitchOffset + 64.0f) / 128.0f) * dsp.rateScale;
    // The noise filter's step is the filter's: stable while f^2 + 2 f r < 4. At 44,100 Hz f
    // reaches 1.0275 (transpose 128 and detune 128), which the bound leaves as it is.
    if (noiseCutoff > maxNoiseCutoff) noiseCutoff = maxNoiseCutoff;
    // A sum of 60 gives baseIncrement itself, 72 twice as much.
    phaseInc = roundToInt32(dsp.pow2((note + pitchOffset - 60.0f) / 12.0f) * dsp.baseIncrement);
}

void Oscillator::render(float* buffer, int count) {
    if (ringMod & 1) renderMode<true>(*this, buffer, count);
    else renderMode<false>(*this, buffer, count);
}
