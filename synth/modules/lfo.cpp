// Low-frequency oscillator: five waveforms, polarity, key sync and one-shot, once per frame.
#include "synth/modules/lfo.h"

#include "synth/modules/dsp.h"

// With lastPhase equal to phase, the first sample-and-hold tick sees no wrap and puts out the seed
// itself.
void Lfo::init(uint32_t seed) {
    phase = 0;
    lastPhase = 0;
    randomState = seed;
}

void Lfo::set(const float* params, DspContext& dsp) {
    mode = roundToInt32(params[0]);
    keySync = roundToInt32(params[1]);
    envMode = roundToInt32(params[2]);
    // The factor is 2^30, a quarter cycle per frame when expRange10 gives 1.
    phaseInc = uint32_t(roundToInt32(dsp.expRange10(params[3] / 128.0f) * 1073741824.0f));
    startPhase = phaseFromFraction(params[4] / 128.0f);
    const int32_t polarity = roundToInt32(params[5]);
    const float amplify = params[6];
    // With amplify 128, polarity 1 spans -128 to 0, polarity 2 spans -64 to 64 and the others 0 to
    // 128.
    scale = polarity == 1 ? -amplify : amplify;
    offset = polarity == 2 ? -amplify / 2.0f : 0.0f;
}

void Lfo::keyOn() {
    if (keySync) {
        phase = startPhase;
        // The largest value makes the next sample-and-hold tick see a wrap and draw a new number,
        // unless startPhase is that value too.
        lastPhase = 0xFFFFFFFFu;
    }
}

void Lfo::tick() {
    float w;
    switch (mode & 7) {
    case int32_t(LfoMode::saw): w = phaseToFraction(phase); break;
    case int32_t(LfoMode::triangle): {
        uint32_t t = phase << 1;
        // The second half is mirrored, so the peak lies at half a cycle.
        if (phase & 0x80000000u) t = ~t;
        w = phaseToFraction(t);
        break;
    }
    case int32_t(LfoMode::pulse): w = phase < 0x80000000u ? 0.0f : phaseToFraction(0xFFFFFFFFu); break;
    case int32_t(LfoMode::sine): w = fastSin(6.2831855f * phaseToFraction(phase)) * 0.5f + 0.5f; break;
    case int32_t(LfoMode::sampleHold):
        if (phase < lastPhase) randomState = nextRandom(randomState);
        lastPhase = phase;
        w = phaseToFraction(randomState);
        break;
    default: w = 0.0f; break;   // 5..7 have no waveform: the output rests at the offset
    }
    output = w * scale + offset;
    const uint32_t next = phase + phaseInc;
    // A sum below phaseInc has overflowed. One-shot then parks at the last phase, where each later
    // step overflows again and stays.
    phase = (next < phaseInc && envMode) ? 0xFFFFFFFFu : next;
}
