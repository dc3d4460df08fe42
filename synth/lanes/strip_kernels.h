// The strip effects' kernels, written once over a vector type (strip_vector.h): the scalar
// code's operations in the same order in every lane. The tail of a block shorter than a
// vector runs through the same code on a padded copy.
#pragma once
#include <cstring>

#include "synth/effects/bass_boost.h"
#include "synth/lanes/strip_lanes.h"
#include "synth/lanes/strip_vector.h"

namespace {

// fastAtan of every lane: both of its rational forms, the one for |x| < 1 or the other by lane.
template <typename V>
typename V::F atanLanes(typename V::F x) {
    using F = typename V::F;
    using I = typename V::I;
    const I bits = V::asInt(x);
    const F s = V::select(V::asFloat(V::template shiftRightSigned<31>(bits)), V::set1(-1.0f), V::set1(1.0f));
    const I magnitude = V::andi(bits, V::set1i(0x7FFFFFFFu));
    const F a = V::asFloat(magnitude);
    const F a2 = V::mul(a, a);
    const F inner = V::mul(V::mul(s, a), V::add(V::set1(1.0f), V::mul(V::set1(0.43157974f), a2)));
    const F small = V::div(inner, V::add(V::set1(1.0f),
                                         V::mul(a2, V::add(V::set1(0.76443945f), V::mul(V::set1(0.05831938f), a2)))));
    F q = V::div(V::mul(a, V::sub(V::set1(-0.431597974f), a2)),
                 V::add(V::set1(0.05831938f), V::mul(a2, V::add(V::set1(0.76443945f), a2))));
    q = V::select(V::andf(V::unordered(q, q), V::ordered(a, a)), V::set1(0.0f), q);
    const F large = V::mul(s, V::add(V::set1(1.5707964f), q));
    return V::select(V::asFloat(V::lessi(magnitude, V::set1i(0x3F800000u))), small, large);
}

// Runs shape over count floats, whole vectors and then the rest padded with zeros.
template <typename V, typename Shape>
void forEachVector(const float* source, float* destination, int count, Shape shape) {
    constexpr int w = V::width;
    int i = 0;
    for (; i + w <= count; i += w) V::store(destination + i, shape(V::load(source + i)));
    if (i < count) {
        float in[w] = {}, out[w];
        std::memcpy(in, source + i, sizeof(float) * size_t(count - i));
        V::store(out, shape(V::load(in)));
        std::memcpy(destination + i, out, sizeof(float) * size_t(count - i));
    }
}

template <typename V>
void distortKernel(const Distortion& d, const float* source, float* destination, int count) {
    using F = typename V::F;
    using I = typename V::I;
    const F gain = V::set1(d.gain), bias = V::set1(d.bias), outScale = V::set1(d.outScale);
    switch (DistortionMode(d.mode)) {
    case DistortionMode::overdrive:
        forEachVector<V>(source, destination, count, [&](F x) {
            return V::mul(outScale, atanLanes<V>(V::add(V::mul(x, gain), bias)));
        });
        break;
    case DistortionMode::clip:
        forEachVector<V>(source, destination, count, [&](F x) {
            F y = V::add(V::mul(x, gain), bias);
            y = V::minOf(V::set1(1.0f), y);    // y > 1 ? 1 : y
            y = V::maxOf(V::set1(-1.0f), y);   // y < -1 ? -1 : y
            return V::mul(y, outScale);
        });
        break;
    case DistortionMode::bitcrusher: {
        const F crushScale = V::set1(d.crushScale);
        const I crush = V::set1i(uint32_t(d.crush)), xorMask = V::set1i(uint32_t(d.xorMask));
        const I top = V::set1i(32767u), bottom = V::set1i(uint32_t(-32767));
        forEachVector<V>(source, destination, count, [&](F x) {
            I j = V::multiplyLow(V::roundToInt(V::mul(x, crushScale)), crush);
            j = V::selecti(V::greater(j, V::set1i(32766u)), top, j);
            j = V::selecti(V::lessi(j, V::set1i(uint32_t(-32766))), bottom, j);
            return V::mul(V::toFloat(V::xori(j, xorMask)), V::set1(3.0517578e-05f));
        });
        break;
    }
    default:
        break;
    }
}

// Where one tap of a vector of frames reads, for LFO phases q and write positions at, as
// readTap computes it: the first of the two line positions and the nearer sample's weight.
template <typename V>
void tapPlace(typename V::I at, typename V::I mask, typename V::I delay, typename V::I depth, typename V::I q,
              typename V::I& r, typename V::F& u) {
    using I = typename V::I;
    const I t = V::xori(V::template shiftLeft<1>(q), V::template shiftRightSigned<31>(q));
    I low, whole;
    V::multiplyWide(t, depth, low, whole);
    u = V::sub(V::set1(2.0f), V::asFloat(V::ori(V::set1i(0x3F800000u), V::template shiftRight<9>(low))));
    r = V::andi(V::subi(at, V::addi(delay, whole)), mask);
}

// The tap's value at r with weight u: a + u (b - a) from the samples at r and r + 1. While the
// LFO holds the whole-sample offset over the vector, the positions are consecutive and two
// plain loads replace the lane by lane reads.
template <typename V>
typename V::F tapValue(const float* line, uint32_t lineMask, typename V::I r, typename V::F u) {
    using F = typename V::F;
    const uint32_t first = V::firstLane(r);
    F a, b;
    if (first + uint32_t(V::width) <= lineMask && !V::anyi(V::xori(r, V::ramp(first, 1u)))) {
        a = V::load(line + first);
        b = V::load(line + first + 1);
    } else {
        a = V::gather(line, r);
        b = V::gather(line, V::andi(V::addi(r, V::set1i(1u)), V::set1i(lineMask)));
    }
    return V::add(a, V::mul(u, V::sub(b, a)));
}

// Whole vectors of frames of renderDelay from the delay's position on, until the end or the
// line's wrap; returns the frames done. The caller makes sure that no tap reads a position
// written earlier in the same vector (delayReachesPast).
template <typename V, bool insert>
int delayKernel(ModDelay& d, const float* send, float* buffer, int count) {
    using F = typename V::F;
    using I = typename V::I;
    constexpr int w = V::width;
    const uint32_t lineMask = uint32_t(d.lineMask);
    const I mask = V::set1i(lineMask), depth = V::set1i(uint32_t(d.depthSamples));
    // The right tap reads one sample further back than the left one.
    const I delayLeft = V::set1i(uint32_t(d.delaySamplesLeft));
    const I delayRight = V::set1i(uint32_t(d.delaySamplesRight) + 1u);
    const uint32_t increment = d.lfoIncrement;
    const I offset = V::set1i(d.phaseOffset);
    const F feedback = V::set1(d.feedbackGain), wet = V::set1(d.wetGain);
    const F dry = V::set1(insert ? d.dryGain : 0.0f);
    float* lineLeft = d.lineLeft;
    float* lineRight = d.lineRight;
    uint32_t at = uint32_t(d.writeIndex);
    uint32_t phase = d.lfoPhase;
    int n = 0;
    for (; n + w <= count && at + uint32_t(w) <= lineMask + 1u; n += w) {
        const I positions = V::ramp(at, 1u), q = V::ramp(phase, increment);
        I rl, rr;
        F ul, ur;
        tapPlace<V>(positions, mask, delayRight, depth, V::addi(q, offset), rr, ur);
        tapPlace<V>(positions, mask, delayLeft, depth, q, rl, ul);
        const F dr = tapValue<V>(lineRight, lineMask, rr, ur);
        const F dl = tapValue<V>(lineLeft, lineMask, rl, ul);
        F xl, xr;
        if (insert) {
            V::deinterleave(buffer + 2 * n, xl, xr);
        } else {
            xl = xr = V::load(send + n);
        }
        const F outRight = V::add(V::mul(dr, wet), V::mul(xr, dry));
        V::store(lineRight + at, V::add(xr, V::mul(dr, feedback)));
        const F outLeft = V::add(V::mul(dl, wet), V::mul(xl, dry));
        V::store(lineLeft + at, V::add(xl, V::mul(dl, feedback)));
        if (insert) {
            V::interleave(buffer + 2 * n, outLeft, outRight);
        } else {
            F left, right;
            V::deinterleave(buffer + 2 * n, left, right);
            V::interleave(buffer + 2 * n, V::add(left, outLeft), V::add(right, outRight));
        }
        phase += uint32_t(w) * increment;
        at = (at + uint32_t(w)) & lineMask;
    }
    d.writeIndex = int32_t(at);
    d.lfoPhase = phase;
    return n;
}

// The shelves of count (1 .. width / 2) channels side by side, each channel's two sides in a
// pair of lanes: BassBoost::render's operations in every lane. Whole vectors of frames come
// in as one row per channel and are turned into one vector per frame; unused lanes run on
// zeros.
template <typename V>
void shelfKernel(BassBoost* const* boosts, float* const* buffers, int count, int frames) {
    using F = typename V::F;
    constexpr int w = V::width, pairs = w / 2;
    alignas(32) float coefficients[5][w] = {}, history[4][w] = {};
    for (int k = 0; k < count; ++k) {
        const BassBoost& b = *boosts[k];
        for (int side = 0; side < 2; ++side) {
            const int lane = 2 * k + side;
            coefficients[0][lane] = b.b0;
            coefficients[1][lane] = b.b1;
            coefficients[2][lane] = b.b2;
            coefficients[3][lane] = b.a1;
            coefficients[4][lane] = b.a2;
            history[0][lane] = b.x1[side];
            history[1][lane] = b.x2[side];
            history[2][lane] = b.y1[side];
            history[3][lane] = b.y2[side];
        }
    }
    const F b0 = V::load(coefficients[0]), b1 = V::load(coefficients[1]), b2 = V::load(coefficients[2]);
    const F a1 = V::load(coefficients[3]), a2 = V::load(coefficients[4]);
    F x1 = V::load(history[0]), x2 = V::load(history[1]), y1 = V::load(history[2]), y2 = V::load(history[3]);
    const auto shelve = [&](F x) {
        const F y = V::add(V::mul(b0, x), V::add(V::sub(V::mul(b1, x1), V::mul(a1, y1)),
                                                 V::sub(V::mul(b2, x2), V::mul(a2, y2))));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    };
    int n = 0;
    for (; n + pairs <= frames; n += pairs) {
        F rows[pairs];
        for (int k = 0; k < pairs; ++k) rows[k] = k < count ? V::load(buffers[k] + 2 * n) : V::set1(0.0f);
        V::transposePairs(rows);
        for (int k = 0; k < pairs; ++k) rows[k] = shelve(rows[k]);
        V::transposePairs(rows);
        for (int k = 0; k < count; ++k) V::store(buffers[k] + 2 * n, rows[k]);
    }
    for (; n < frames; ++n) {
        alignas(32) float frame[w] = {};
        for (int k = 0; k < count; ++k) std::memcpy(frame + 2 * k, buffers[k] + 2 * n, sizeof(float) * 2);
        V::store(frame, shelve(V::load(frame)));
        for (int k = 0; k < count; ++k) std::memcpy(buffers[k] + 2 * n, frame + 2 * k, sizeof(float) * 2);
    }
    V::store(history[0], x1);
    V::store(history[1], x2);
    V::store(history[2], y1);
    V::store(history[3], y2);
    for (int k = 0; k < count; ++k) {
        BassBoost& b = *boosts[k];
        for (int side = 0; side < 2; ++side) {
            b.x1[side] = history[0][2 * k + side];
            b.x2[side] = history[1][2 * k + side];
            b.y1[side] = history[2][2 * k + side];
            b.y2[side] = history[3][2 * k + side];
        }
    }
}

} // namespace
