// Multi-mode distortion: overdrive, clipper, bit crusher, decimator and five filter modes.
#include "synth/modules/distortion.h"

#include <cstring>

#include "synth/lanes/strip_lanes.h"
#include "synth/modules/dsp.h"

namespace {

// Relies on the filter modes being numbered without gaps from lowPass to peak; set's mode - 4
// depends on the same numbering.
inline bool isFilterMode(int32_t mode) {
    return mode >= int32_t(DistortionMode::lowPass) && mode <= int32_t(DistortionMode::peak);
}

// The memoryless modes; stereo runs them over both sides' floats alike. Modes 10 and above
// have no function of their own and pass the signal through like off.
void renderMemoryless(const Distortion& dist, const float* source, float* destination, int count) {
    switch (DistortionMode(dist.mode)) {
    case DistortionMode::overdrive: {
        // Local copies, because a write through destination could otherwise be taken to change the
        // float fields, forcing a reload per sample.
        const float gain = dist.gain, bias = dist.bias, outScale = dist.outScale;
        for (int i = 0; i < count; ++i) destination[i] = outScale * fastAtan(source[i] * gain + bias);
        break;
    }
    case DistortionMode::clip: {
        const float gain = dist.gain, bias = dist.bias, outScale = dist.outScale;
        for (int i = 0; i < count; ++i) {
            // The bias goes in before the limits, so the two halves clip unevenly: with gain 2 and
            // bias 0.5, an input of 0.5 becomes 1.5 and is cut to 1, while -0.5 becomes -0.5 and
            // passes. A NaN fails both comparisons and goes through.
            float x = source[i] * gain + bias;
            if (x > 1.0f) x = 1.0f;
            if (x < -1.0f) x = -1.0f;
            destination[i] = x * outScale;
        }
        break;
    }
    case DistortionMode::bitcrusher: {
        const float crushScale = dist.crushScale;
        const uint32_t crush = uint32_t(dist.crush);
        const int32_t xorMask = dist.xorMask;
        for (int i = 0; i < count; ++i) {
            // Dividing by the step, rounding and multiplying back leaves multiples of crush. With
            // gain 1 and crush 257, 0.5 scales to 63.75, rounds to 64 and returns as 16448, or
            // about 0.502 after the final division by 32768.
            const int32_t k = roundToInt32(source[i] * crushScale);
            int32_t j = int32_t(uint32_t(k) * crush);   // wraps modulo 2^32
            if (j >= 32767) j = 32767;
            if (j <= -32767) j = -32767;
            // The flip follows the clamp, so the limits don't act on the flipped bits: a mask of
            // 512 turns 16448 into 16960.
            j ^= xorMask;
            destination[i] = float(j) * 3.0517578e-05f;
        }
        break;
    }
    default:
        // memmove allows the two buffers to overlap; in place there is nothing to do.
        if (source != destination) std::memmove(destination, source, sizeof(float) * size_t(count));
        break;
    }
}

} // namespace

// Clears the running state but keeps the values set has stored, including the cached arctangent.
void Distortion::init() {
    holdPhase = 0;
    heldLeft = 0.0f;
    heldRight = 0.0f;
    filterLeft.init();
    filterRight.init();
}

// Apart from mode and gain, just the fields of the chosen mode are updated; the others go stale,
// which is harmless while the render methods read by mode. The decimator's clock and held samples
// are left alone, so a parameter change doesn't restart them.
void Distortion::set(const float* params, DspContext& dsp) {
    mode = roundToInt32(params[0]);
    // 32 gives a gain of 1, and every 16 steps double it: 48 gives 2, 16 gives 0.5.
    gain = dsp.pow2((params[1] - 32.0f) / 16.0f);
    const float param1 = params[2];
    const float param2 = params[3];
    switch (DistortionMode(mode)) {
    case DistortionMode::overdrive:
        // The exact arctangent, computed in double and rounded once, so that a full-scale
        // input comes out at param1 / 128 up to the error of fastAtan.
        if (floatBits(gain) != floatBits(atanGain)) {
            // The gain is the cache's key, compared by its bits, so the double-precision
            // arctangent is recomputed only when the gain changes.
            atanGain = gain;
            atanOfGain = float(detmath::atan(double(gain)));
        }
        outScale = (param1 / 128.0f) / atanOfGain;
        // Scaled by gain, the bias acts as an offset on the input: 64 is none, 0 is -1 and 96 is
        // +0.5.
        bias = (param2 - 64.0f) / 64.0f * gain;
        break;
    case DistortionMode::clip:
        outScale = param1 / 128.0f;
        bias = (param2 - 64.0f) / 64.0f * gain;
        break;
    case DistortionMode::bitcrusher: {
        // A param1 of 0 gives step 1, the finest, and also keeps the division below from zero.
        const float step = 256.0f * param1 + 1.0f;
        crush = roundToInt32(step);
        crushScale = gain * 32768.0f / step;
        // Shifted as unsigned, so that high bits drop out without signed overflow; a param2 of 1
        // gives 512.
        xorMask = int32_t(uint32_t(roundToInt32(param2)) << 9);
        break;
    }
    case DistortionMode::decimator:
        holdInc = phaseFromFraction(dsp.expRange10(param1 / 128.0f));
        break;
    default:
        if (isFilterMode(mode)) {
            const float filterParams[3] = {float(mode - 4), param1, param2};
            filterLeft.set(filterParams, dsp);
            // Both sides get the same settings and differ in their state alone.
            filterRight.set(filterParams, dsp);
        }
        break;
    }
}

void Distortion::render(const float* source, float* destination, int count) {
    render(source, destination, count, int32_t(SimdLevel::scalar));
}

void Distortion::renderStereo(const float* source, float* destination, int frames) {
    renderStereo(source, destination, frames, int32_t(SimdLevel::scalar));
}

// The mono form uses the left side's state and leaves heldRight and filterRight as they were.
// simdLevel matters just to the memoryless modes.
void Distortion::render(const float* source, float* destination, int count, int32_t simdLevel) {
    if (mode == int32_t(DistortionMode::decimator)) {
        // The held value's bits picked without a branch: the clock wraps every few samples,
        // too irregularly for a branch to be foreseen.
        const uint32_t inc = holdInc;
        uint32_t clock = holdPhase;
        uint32_t held = floatBits(heldLeft);
        for (int i = 0; i < count; ++i) {
            // Unsigned overflow is the clock's tick: after a wrap the sum is smaller than inc.
            // With inc at a quarter of 2^32 and the clock at 0, the fourth sample wraps and is
            // taken; an inc of 0 never wraps and holds forever.
            clock += inc;
            const uint32_t sample = floatBits(source[i]);
            held = clock < inc ? sample : held;   // the clock wrapped
            destination[i] = floatFromBits(held);
        }
        // Written back so that the next block goes on in the middle of a hold.
        holdPhase = clock;
        heldLeft = floatFromBits(held);
    } else if (isFilterMode(mode)) {
        filterLeft.render(source, destination, count);
    } else if (!distortLanes(*this, source, destination, count, simdLevel)) {
        renderMemoryless(*this, source, destination, count);
    }
}

void Distortion::renderStereo(const float* source, float* destination, int frames, int32_t simdLevel) {
    if (mode == int32_t(DistortionMode::decimator)) {
        const uint32_t inc = holdInc;
        uint32_t clock = holdPhase;
        uint32_t left = floatBits(heldLeft), right = floatBits(heldRight);   // picked as render's
        for (int i = 0; i < frames; ++i) {
            clock += inc;
            // One clock serves both sides, so left and right are taken from the same frame.
            const bool wrapped = clock < inc;
            // Both sides are read before either is written, which keeps rendering in place
            // correct.
            const uint32_t sampleLeft = floatBits(source[2 * i]), sampleRight = floatBits(source[2 * i + 1]);
            left = wrapped ? sampleLeft : left;
            right = wrapped ? sampleRight : right;
            destination[2 * i] = floatFromBits(left);
            destination[2 * i + 1] = floatFromBits(right);
        }
        holdPhase = clock;
        heldLeft = floatFromBits(left);
        heldRight = floatFromBits(right);
    } else if (isFilterMode(mode)) {
        renderFilterSides(filterLeft, filterRight, source, destination, frames);
    } else if (!distortLanes(*this, source, destination, 2 * frames, simdLevel)) {
        renderMemoryless(*this, source, destination, 2 * frames);
    }
}
