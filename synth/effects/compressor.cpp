// Look-ahead compressor: a detector pass over the undelayed block, then one gain pass per side
// on the input delayed through the look-ahead ring.
#include "synth/effects/compressor.h"

#include <cstring>

#include "synth/effects/bass_boost.h"
#include "synth/lanes/strip_lanes.h"
#include "synth/modules/dsp.h"

void Compressor::init() {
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
    if (mode != prevMode) {
        prevMode = mode;
        peakLevel[0] = peakLevel[1] = 0.0f;
        rmsSum[0] = rmsSum[1] = 0.0f;
        std::memset(rmsRing, 0, sizeof(rmsRing));
        gainEnvelope[0] = gainEnvelope[1] = 1.0f;
    }

    // Milliseconds at 44.1 kHz. Globals bytes above 129 would overrun the ring: hold at its end.
    const int32_t length = roundToInt32(lookahead * 44.1f);
    lookaheadLength = length < 0 ? 0 : length > compressorLookaheadFrames - 1
                                           ? compressorLookaheadFrames - 1 : length;

    const float level = 8.0f * dsp.expRange10(threshold / 128.0f);   // 2^-7 .. 2^3
    invThreshold = 1.0f / level;
    outputGain = (roundToInt32(autoGain) != 0 ? 1.0f : level) * dsp.pow2((outGain - 64.0f) / 16.0f);
    ratioFactor = ratio / 128.0f;
    attackCoef = dsp.pow2(-12.0f * attack / 128.0f);
    releaseCoef = dsp.pow2(-16.0f * release / 128.0f);
}

namespace {

constexpr float peakDecay = 0.9998f;          // per sample
constexpr float rmsNormal = 0.011048543f;     // 1 / sqrt(8192)

// The running sum drifts by rounding and can end slightly below zero after the signal stops;
// such a sum counts as silence so the level stays a number.
inline float rmsLevel(float sum) {
    return sum > 0.0f ? detmath::sqrtf(sum) : 0.0f;
}

inline float absf(float x) { return x < 0.0f ? -x : x; }

} // namespace

void Compressor::render(float* buffer, int count, float* levelScratch) {
    if (mode & 4) return;
    const float inv = invThreshold;
    float* level = levelScratch;
    float* rms = &rmsRing[0][0];

    switch (mode & 3) {
    case int32_t(CompressorDetector::peakLinked): {
        float p = peakLevel[0];
        for (int n = 0; n < count; ++n) {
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
            s = s - rms[index];
            s = s + square;
            rms[index] = square;
            level[2 * n] = level[2 * n + 1] = rmsLevel(s) * rmsNormal * inv;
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
            if (++i > lookaheadLength) i = 0;
            const float l = level[2 * n + side];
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

namespace {

// render sample by sample in one loop: the chains of the level follower and of both sides'
// gain smoothing overlap instead of running one after the other, and the look-ahead ring
// rides along off those chains. With shelf, each output frame goes on through the bass boost.
template <CompressorDetector detector, bool shelf>
void compressFused(Compressor& c, float* buffer, int count, BassBoost* boost) {
    BassBoost coefficients;
    BassBoostSide left{}, right{};
    if (shelf) {
        coefficients = *boost;
        left = BassBoostSide::load(coefficients, 0);
        right = BassBoostSide::load(coefficients, 1);
    }
    const float inv = c.invThreshold, ratio = c.ratioFactor, outputGain = c.outputGain;
    const float attack = c.attackCoef, release = c.releaseCoef;
    const int32_t lookaheadLength = c.lookaheadLength;
    float* rms = &c.rmsRing[0][0];
    float p0 = c.peakLevel[0], p1 = c.peakLevel[1];
    float s0 = c.rmsSum[0], s1 = c.rmsSum[1];
    float e0 = c.gainEnvelope[0], e1 = c.gainEnvelope[1];
    int32_t index = c.rmsIndex;
    int32_t i = c.ringIndex;
    auto smooth = [=](float l, float e) {
        const float g = l < 1.0f ? 1.0f : 1.0f / (1.0f + (l - 1.0f) * ratio);
        const float k = g < e ? attack : release;
        return e + (g - e) * k;
    };
    for (int n = 0; n < count; ++n) {
        const float x0 = buffer[2 * n], x1 = buffer[2 * n + 1];
        float level0, level1;
        if constexpr (detector == CompressorDetector::peakLinked) {
            const float m = absf((x0 + x1) * 0.5f);
            p0 = p0 * peakDecay;
            if (m > p0) p0 = m;
            level0 = level1 = p0 * inv;
        } else if constexpr (detector == CompressorDetector::rmsLinked) {
            const float m = (x0 + x1) * 0.5f;
            const float square = m * m;
            s0 = s0 - rms[index];
            s0 = s0 + square;
            rms[index] = square;
            level0 = level1 = rmsLevel(s0) * rmsNormal * inv;
            index = (index + 1) & (compressorRmsWindow - 1);
        } else if constexpr (detector == CompressorDetector::peakStereo) {
            const float l = absf(x0), r = absf(x1);
            p0 = p0 * peakDecay;
            if (l > p0) p0 = l;
            p1 = p1 * peakDecay;
            if (r > p1) p1 = r;
            level0 = p0 * inv;
            level1 = p1 * inv;
        } else {
            const float squareLeft = x0 * x0, squareRight = x1 * x1;
            s0 = s0 - rms[2 * index];
            s0 = s0 + squareLeft;
            rms[2 * index] = squareLeft;
            s1 = s1 - rms[2 * index + 1];
            s1 = s1 + squareRight;
            rms[2 * index + 1] = squareRight;
            level0 = rmsLevel(s0) * rmsNormal * inv;
            level1 = rmsLevel(s1) * rmsNormal * inv;
            index = (index + 1) & (compressorRmsWindow - 1);
        }
        e0 = smooth(level0, e0);
        e1 = smooth(level1, e1);
        float* slot = c.lookaheadRing[i];
        const float y0 = slot[0] * outputGain, y1 = slot[1] * outputGain;
        slot[0] = x0 * inv;
        slot[1] = x1 * inv;
        if (++i > lookaheadLength) i = 0;
        if (shelf) {
            buffer[2 * n] = left.step(coefficients, y0 * e0);
            buffer[2 * n + 1] = right.step(coefficients, y1 * e1);
        } else {
            buffer[2 * n] = y0 * e0;
            buffer[2 * n + 1] = y1 * e1;
        }
    }
    if (shelf) {
        left.store(*boost, 0);
        right.store(*boost, 1);
    }
    c.peakLevel[0] = p0;
    c.peakLevel[1] = p1;
    c.rmsSum[0] = s0;
    c.rmsSum[1] = s1;
    c.rmsIndex = index;
    c.gainEnvelope[0] = e0;
    c.gainEnvelope[1] = e1;
    c.ringIndex = i;
}

template <bool shelf>
void compressFusedByMode(Compressor& c, float* buffer, int count, BassBoost* boost) {
    switch (c.mode & 3) {
    case int32_t(CompressorDetector::peakLinked):
        compressFused<CompressorDetector::peakLinked, shelf>(c, buffer, count, boost);
        break;
    case int32_t(CompressorDetector::rmsLinked):
        compressFused<CompressorDetector::rmsLinked, shelf>(c, buffer, count, boost);
        break;
    case int32_t(CompressorDetector::peakStereo):
        compressFused<CompressorDetector::peakStereo, shelf>(c, buffer, count, boost);
        break;
    default:
        compressFused<CompressorDetector::rmsStereo, shelf>(c, buffer, count, boost);
        break;
    }
}

} // namespace

void Compressor::render(float* buffer, int count, float* levelScratch, int32_t simdLevel) {
    if (simdLevel <= int32_t(SimdLevel::scalar)) {
        render(buffer, count, levelScratch);
        return;
    }
    if (mode & 4) return;
    compressFusedByMode<false>(*this, buffer, count, nullptr);
}

void Compressor::render(float* buffer, int count, float* levelScratch, int32_t simdLevel, BassBoost& boost) {
    if (simdLevel <= int32_t(SimdLevel::scalar) || (mode & 4) || !boost.active()) {
        render(buffer, count, levelScratch, simdLevel);
        boost.render(buffer, count);
        return;
    }
    compressFusedByMode<true>(*this, buffer, count, &boost);
}
