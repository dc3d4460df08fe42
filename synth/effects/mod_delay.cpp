// Stereo modulated delay shared by the channel chorus (insert) and the master delay (send).
// The LFO is integer only: a phase accumulator folded into a triangle, scaled by a 32 x 32
// -> 64-bit product whose upper word is the whole-sample offset and lower word the fraction.
#include "synth/effects/mod_delay.h"

#include "synth/lanes/strip_lanes.h"
#include "synth/modules/dsp.h"

void ModDelay::init() {
    writeIndex = 0;
    lfoPhase = 0;
    for (int32_t i = 0; i <= lineMask; ++i) {
        lineLeft[i] = 0.0f;
        lineRight[i] = 0.0f;
    }
}

void ModDelay::set(const float* params, DspContext& dsp) {
    const float amount = params[0], feedback = params[1];
    const float delayLeft = params[2], delayRight = params[3];
    const float modRate = params[4], modDepth = params[5], modPhase = params[6];

    wetGain = (amount - 64.0f) / 64.0f;
    dryGain = 1.0f - (wetGain < 0.0f ? -wetGain : wetGain);
    feedbackGain = (feedback - 64.0f) / 64.0f;

    // 8 samples per unit for a 2,048-sample chorus line, 248 for the 32,768-sample master line.
    const float step = float(lineMask - 1023) / 128.0f;
    delaySamplesLeft = roundToInt32(delayLeft * step);
    delaySamplesRight = roundToInt32(delayRight * step);

    // 1,973,915.5 per sample is 20.268 Hz at 44.1 kHz for modRate 128.
    lfoIncrement = uint32_t(roundToInt32(dsp.expRange10(modRate / 128.0f) * 1973915.5f * dsp.rateScale));
    depthSamples = roundToInt32(modDepth / 128.0f * 1023.0f);
    phaseOffset = phaseFromFraction((modPhase - 64.0f) / 128.0f);
}

namespace {

// One tap read: the delayed value for LFO phase q, base delay and extra offset (0 or 1).
inline float readTap(const float* line, uint32_t mask, uint32_t writeIndex, uint32_t delay,
                     uint32_t extra, uint32_t q, uint32_t depth) {
    uint32_t t = q << 1;
    if (q & 0x80000000u) t = ~t;
    const uint64_t product = uint64_t(t) * depth;
    const uint32_t whole = uint32_t(product >> 32);
    const float u = tapWeight(uint32_t(product));
    const uint32_t r = (writeIndex - delay - whole - extra) & mask;
    const float a = line[r];
    const float b = line[(r + 1) & mask];
    return a + u * (b - a);
}

} // namespace

// insert: frames of buffer are replaced by the processed frames (the send argument is unused).
// send: the mono send drives both sides and the wet signal is added into buffer.
template <bool insert>
static void renderDelay(ModDelay& d, const float* send, float* buffer, int count) {
    const uint32_t mask = uint32_t(d.lineMask);
    const uint32_t delayLeft = uint32_t(d.delaySamplesLeft);
    const uint32_t delayRight = uint32_t(d.delaySamplesRight);
    const uint32_t depth = uint32_t(d.depthSamples);
    const uint32_t increment = d.lfoIncrement, offset = d.phaseOffset;
    const float feedback = d.feedbackGain, wet = d.wetGain;
    const float dry = insert ? d.dryGain : 0.0f;
    float* lineLeft = d.lineLeft;
    float* lineRight = d.lineRight;
    uint32_t w = uint32_t(d.writeIndex);
    uint32_t phase = d.lfoPhase;

    for (int n = 0; n < count; ++n) {
        const float xl = insert ? buffer[2 * n] : send[n];
        const float xr = insert ? buffer[2 * n + 1] : send[n];

        // The right tap reads one sample further back than the left one.
        const float dr = readTap(lineRight, mask, w, delayRight, 1, phase + offset, depth);
        const float outRight = dr * wet + xr * dry;
        lineRight[w] = xr + dr * feedback;

        const float dl = readTap(lineLeft, mask, w, delayLeft, 0, phase, depth);
        const float outLeft = dl * wet + xl * dry;
        lineLeft[w] = xl + dl * feedback;

        phase += increment;
        w = (w + 1) & mask;
        if (insert) {
            buffer[2 * n] = outLeft;
            buffer[2 * n + 1] = outRight;
        } else {
            buffer[2 * n] += outLeft;
            buffer[2 * n + 1] += outRight;
        }
    }
    d.writeIndex = int32_t(w);
    d.lfoPhase = phase;
}

namespace {

#if defined(CANTO_STRIP_WIDE_LANES)
// renderDelay for an LFO without depth: each tap stays a fixed number of samples behind
// and reads with weight exactly 1, so a + u (b - a) is a + (b - a). A tap one sample behind
// reads the value written the sample before, which stays in a register: the chain through
// the line is then four operations long. The branches on the form and the lags go the same
// way for every frame of a call.
void renderDelayFixed(ModDelay& d, const float* send, float* buffer, int count) {
    const bool insert = send == nullptr;
    const uint32_t mask = uint32_t(d.lineMask);
    const uint32_t lagLeft = uint32_t(d.delaySamplesLeft) & mask;
    const uint32_t lagRight = (uint32_t(d.delaySamplesRight) + 1u) & mask;
    const bool forwardLeft = lagLeft == 1u, forwardRight = lagRight == 1u;
    const float feedback = d.feedbackGain, wet = d.wetGain;
    const float dry = insert ? d.dryGain : 0.0f;
    float* lineLeft = d.lineLeft;
    float* lineRight = d.lineRight;
    uint32_t w = uint32_t(d.writeIndex);
    float lastLeft = lineLeft[(w - 1u) & mask], lastRight = lineRight[(w - 1u) & mask];
    for (int n = 0; n < count; ++n) {
        const float xl = insert ? buffer[2 * n] : send[n];
        const float xr = insert ? buffer[2 * n + 1] : send[n];

        const uint32_t rr = (w - lagRight) & mask;
        const float ar = forwardRight ? lastRight : lineRight[rr];
        const float dr = ar + (lineRight[(rr + 1u) & mask] - ar);
        const float outRight = dr * wet + xr * dry;
        lastRight = xr + dr * feedback;
        lineRight[w] = lastRight;

        const uint32_t rl = (w - lagLeft) & mask;
        const float al = forwardLeft ? lastLeft : lineLeft[rl];
        const float dl = al + (lineLeft[(rl + 1u) & mask] - al);
        const float outLeft = dl * wet + xl * dry;
        lastLeft = xl + dl * feedback;
        lineLeft[w] = lastLeft;

        w = (w + 1) & mask;
        if (insert) {
            buffer[2 * n] = outLeft;
            buffer[2 * n + 1] = outRight;
        } else {
            buffer[2 * n] += outLeft;
            buffer[2 * n + 1] += outRight;
        }
    }
    d.writeIndex = int32_t(w);
    d.lfoPhase += uint32_t(count) * d.lfoIncrement;
}
#endif

// Whole vectors where the taps lie far enough back, the scalar loop between (at the line's
// wrap, at most one vector) and for everything else; renderDelay is called from here only.
template <bool insert>
void renderDelayAtLevel(ModDelay& d, const float* send, float* buffer, int count, int32_t simdLevel) {
    if (d.wetGain == 0.0f) return;   // bypass freezes lines, position and LFO
    int width = 0;
#if defined(CANTO_STRIP_WIDE_LANES)
    if (simdLevel > int32_t(SimdLevel::scalar)) {
        width = delayLaneWidth(simdLevel);
        if (width != 0 && !delayReachesPast(d, width)) width = 0;
        if (width == 0 && d.depthSamples == 0) {
            renderDelayFixed(d, insert ? nullptr : send, buffer, count);
            return;
        }
    }
#endif
    (void)simdLevel;
    for (int n = 0; n < count;) {
        if (width != 0) n += delayLanes(d, insert ? nullptr : send + n, buffer + 2 * n, count - n, simdLevel);
        const int run = width != 0 && count - n > width ? width : count - n;
        renderDelay<insert>(d, insert ? nullptr : send + n, buffer + 2 * n, run);
        n += run;
    }
}

} // namespace

void ModDelay::renderInsert(float* buffer, int count) {
    renderDelayAtLevel<true>(*this, nullptr, buffer, count, int32_t(SimdLevel::scalar));
}

void ModDelay::renderSend(const float* send, float* master, int count) {
    renderDelayAtLevel<false>(*this, send, master, count, int32_t(SimdLevel::scalar));
}

void ModDelay::renderInsert(float* buffer, int count, int32_t simdLevel) {
    renderDelayAtLevel<true>(*this, nullptr, buffer, count, simdLevel);
}

void ModDelay::renderSend(const float* send, float* master, int count, int32_t simdLevel) {
    renderDelayAtLevel<false>(*this, send, master, count, simdLevel);
}
