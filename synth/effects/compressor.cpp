// Look-ahead compressor: a detector pass over the undelayed block, then one gain pass per side
// on the input delayed through the look-ahead ring.
#include "synth/effects/compressor.h"

#include <cstring>

#include "synth/effects/bass_boost.h"
#include "synth/effects/master_cut.h"
#include "synth/lanes/strip_lanes.h"
#include "synth/modules/dsp.h"

void Compressor::init() {
    // Empties both rings too, so the first lookaheadLength + 1 frames rendered after an init are
    // silent.
    std::memset(this, 0, sizeof(*this));
    mode = 2;   // peakStereo with zero gains: silence until the first set
}

void Compressor::set(const float* params, DspContext& dsp) {
    const float modeParam = params[0], stereoLink = params[1], autoGain = params[2];
    const float lookahead = params[3], threshold = params[4], ratio = params[5];
    const float attack = params[6], release = params[7], outGain = params[8];

    // Two's-complement wrap on purpose: mode 0 becomes 5 (off), 1 and 2 the linked detectors.
    mode = int32_t(((uint32_t(roundToInt32(modeParam)) - 1u) & 5u) +
                   2u * uint32_t(roundToInt32(stereoLink)));
    // The detectors share these fields with different layouts: after a switch from linked to
    // stereo RMS, the old mid squares would be subtracted from sums that never held them. rmsIndex
    // may stay, since a ring of zeros reads the same from anywhere. The look-ahead ring is kept as
    // well.
    if (mode != prevMode) {
        prevMode = mode;
        peakLevel[0] = peakLevel[1] = 0.0f;
        rmsSum[0] = rmsSum[1] = 0.0f;
        std::memset(rmsRing, 0, sizeof(rmsRing));
        gainEnvelope[0] = gainEnvelope[1] = 1.0f;
    }

    // Milliseconds at 44.1 kHz. Globals bytes above 129 would overrun the ring: hold at its end.
    const int32_t length = roundToInt32(lookahead * 44.1f);
    // A lookahead of 128 gives 5645 and fits; 130 gives 5733 and is held at 5699, the last valid
    // entry.
    lookaheadLength = length < 0 ? 0 : length > compressorLookaheadFrames - 1
                                           ? compressorLookaheadFrames - 1 : length;

    const float level = 8.0f * dsp.expRange10(threshold / 128.0f);   // 2^-7 .. 2^3
    invThreshold = 1.0f / level;
    // The ring holds input times invThreshold. Multiplying by level undoes that; with autoGain the
    // factor stays in as make-up gain, so a level of 0.5 doubles the signal. outGain 64 is unity
    // and every 16 units double it.
    outputGain = (roundToInt32(autoGain) != 0 ? 1.0f : level) * dsp.pow2((outGain - 64.0f) / 16.0f);
    ratioFactor = ratio / 128.0f;
    // 0 gives a coefficient of 1, which follows the target at once; an attack of 128 gives 2^-12
    // per sample.
    attackCoef = dsp.pow2(-12.0f * attack / 128.0f);
    releaseCoef = dsp.pow2(-16.0f * release / 128.0f);
}

namespace {

// Halves a held peak in about 3,465 samples.
constexpr float peakDecay = 0.9998f;          // per sample
// Moves the division by the window length outside the root, so it has to change together with
// compressorRmsWindow.
constexpr float rmsNormal = 0.011048543f;     // 1 / sqrt(8192)

// The running sum drifts by rounding and can end slightly below zero after the signal stops;
// such a sum counts as silence so the level stays a number.
inline float rmsLevel(float sum) {
    return sum > 0.0f ? detmath::sqrtf(sum) : 0.0f;
}

inline float absf(float x) { return x < 0.0f ? -x : x; }

} // namespace

// The detector fills levelScratch for the whole block before the gain pass overwrites buffer, so
// the two must not overlap.
void Compressor::render(float* buffer, int count, float* levelScratch) {
    // When off, the signal passes without the look-ahead delay, and rings and envelopes stay
    // frozen.
    if (mode & 4) return;
    const float inv = invThreshold;
    float* level = levelScratch;
    float* rms = &rmsRing[0][0];

    switch (mode & 3) {
    case int32_t(CompressorDetector::peakLinked): {
        float p = peakLevel[0];
        for (int n = 0; n < count; ++n) {
            // The mid signal drives the linked detectors, so opposite sides cancel: 0.8 and -0.8
            // give a level of 0.
            const float m = absf((buffer[2 * n] + buffer[2 * n + 1]) * 0.5f);
            p = p * peakDecay;
            if (m > p) p = m;
            level[2 * n] = level[2 * n + 1] = p * inv;
        }
        peakLevel[0] = p;
        break;
    }
    case int32_t(CompressorDetector::rmsLinked): {
        float s = rmsSum[0];
        int32_t index = rmsIndex;
        for (int n = 0; n < count; ++n) {
            const float m = (buffer[2 * n] + buffer[2 * n + 1]) * 0.5f;
            const float square = m * m;
            // The entry at index is the square from 8192 frames ago; it must leave the sum before
            // the new one replaces it.
            s = s - rms[index];
            s = s + square;
            rms[index] = square;
            level[2 * n] = level[2 * n + 1] = rmsLevel(s) * rmsNormal * inv;
            // The mask wraps correctly only while the window is a power of two.
            index = (index + 1) & (compressorRmsWindow - 1);
        }
        rmsSum[0] = s;
        rmsIndex = index;
        break;
    }
    case int32_t(CompressorDetector::peakStereo): {
        float pl = peakLevel[0], pr = peakLevel[1];
        for (int n = 0; n < count; ++n) {
            const float l = absf(buffer[2 * n]), r = absf(buffer[2 * n + 1]);
            pl = pl * peakDecay;
            if (l > pl) pl = l;
            pr = pr * peakDecay;
            if (r > pr) pr = r;
            level[2 * n] = pl * inv;
            level[2 * n + 1] = pr * inv;
        }
        peakLevel[0] = pl;
        peakLevel[1] = pr;
        break;
    }
    default: {   // rmsStereo
        float sl = rmsSum[0], sr = rmsSum[1];
        int32_t index = rmsIndex;
        for (int n = 0; n < count; ++n) {
            const float l = buffer[2 * n], r = buffer[2 * n + 1];
            const float squareLeft = l * l, squareRight = r * r;
            sl = sl - rms[2 * index];
            sl = sl + squareLeft;
            rms[2 * index] = squareLeft;
            sr = sr - rms[2 * index + 1];
            sr = sr + squareRight;
            rms[2 * index + 1] = squareRight;
            level[2 * n] = rmsLevel(sl) * rmsNormal * inv;
            level[2 * n + 1] = rmsLevel(sr) * rmsNormal * inv;
            index = (index + 1) & (compressorRmsWindow - 1);
        }
        rmsSum[0] = sl;
        rmsSum[1] = sr;
        rmsIndex = index;
        break;
    }
    }

    // Both sides start from the same ring position, so they stay aligned.
    int32_t end = ringIndex;
    for (int side = 0; side < 2; ++side) {
        int32_t i = ringIndex;
        float e = gainEnvelope[side];
        for (int n = 0; n < count; ++n) {
            const float previous = e;
            float& slot = lookaheadRing[i][side];
            const float delayed = slot;
            const float x = buffer[2 * n + side];
            slot = x * inv;
            const float y = delayed * outputGain;
            // A slot is read again lookaheadLength + 1 frames after it was written. Testing with >
            // also brings an index left beyond a newly shortened length back to 0.
            if (++i > lookaheadLength) i = 0;
            const float l = level[2 * n + side];
            // With l = 3 and ratioFactor 0.5, g is 1 / (1 + 2 * 0.5) = 0.5. A factor of 1 gives 1
            // / l, which holds the level at the threshold; 0 leaves the gain at 1.
            const float g = l < 1.0f ? 1.0f : 1.0f / (1.0f + (l - 1.0f) * ratioFactor);
            const float c = g < previous ? attackCoef : releaseCoef;
            e = e + (g - e) * c;
            buffer[2 * n + side] = y * e;
        }
        gainEnvelope[side] = e;
        end = i;
    }
    ringIndex = end;
}

void Compressor::render(float* buffer, int count, float* levelScratch, int32_t simdLevel) {
    // The fallback processes the block from its start, so it relies on compressLanes leaving
    // buffer and state untouched when it returns false.
    if (simdLevel <= int32_t(SimdLevel::scalar) || (mode & 4) || !compressLanes(*this, buffer, count, nullptr, simdLevel))
        render(buffer, count, levelScratch);
}

void Compressor::render(float* buffer, int count, float* levelScratch, int32_t simdLevel, MasterCut& cut) {
    if (simdLevel <= int32_t(SimdLevel::scalar) || (mode & 4) ||
        !compressLanes(*this, buffer, count, nullptr, simdLevel, &cut)) {
        // The cut has to run even when the compressor is off, and before it, since the detector
        // measures the filtered signal.
        cut.render(buffer, count);
        render(buffer, count, levelScratch, simdLevel);
    }
}

void Compressor::render(float* buffer, int count, float* levelScratch, int32_t simdLevel, BassBoost& boost) {
    // With the shelf bypassed, the call below can still take the lanes for the compressor alone,
    // and boost.render returns at once.
    if (simdLevel <= int32_t(SimdLevel::scalar) || (mode & 4) || !boost.active() ||
        !compressLanes(*this, buffer, count, &boost, simdLevel)) {
        render(buffer, count, levelScratch, simdLevel);
        boost.render(buffer, count);
    }
}
