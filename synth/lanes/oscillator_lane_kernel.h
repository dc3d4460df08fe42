// The sine and FM kernels over a lane vector type (lane_vector.h), a vector of consecutive
// samples at a time. The polynomial's products and sums with 64-bit constants are formed in
// double and rounded once to float, as exactfloat does; that is the single rounding of the
// exact value unless the double lands on a float midpoint or in the subnormal range, and a
// block in which any lane does is rendered by the reference instead.
#pragma once
#include "synth/lanes/lane_vector.h"
#include "synth/modules/oscillator.h"

namespace {

// sinePolynomial of every lane; doubt is set where a lane needs the reference.
template <typename V>
inline V sinePolynomialLanes(V z, typename V::Doubt& doubt) {
    V p = V::mulDouble(z, -0.00018542, doubt);
    p = V::addDouble(p, 0.0083143, doubt);
    p = z * p;
    p = V::addDouble(p, -0.16666, doubt);
    p = z * p;
    return V::set1(1.0f) + p;
}

// truncFloat of every lane: toward zero keeping the sign of zero; from 2^23 up (and inf,
// NaN) the value itself.
template <typename V>
inline V truncateLanes(V x) {
    const V sign = V::bitsOf(0x80000000u);
    const V magnitude = x & V::bitsOf(0x7FFFFFFFu);
    const V whole = V::truncateSmall(x) | (x & sign);
    return V::select(V::notLess(magnitude, V::set1(8388608.0f)), x, whole);
}

// fastSin of every lane.
template <typename V>
inline V fastSinLanes(V angle, typename V::Doubt& doubt) {
    const V twoPi = V::set1(6.2831855f);
    V r = angle - twoPi * truncateLanes(angle / twoPi);
    r = V::select(V::less(r, V::set1(0.0f)), r + twoPi, r);
    const V y = V::select(V::lessEqual(r, V::set1(1.5707964f)), r,
                          V::select(V::lessEqual(r, V::set1(4.712389f)), V::set1(3.1415927f) - r, r - twoPi));
    return y * sinePolynomialLanes(y * y, doubt);
}

// The reference for the w samples of a doubtful block, from that block's phase.
inline void renderReference(const Oscillator& osc, uint32_t phase, float* buffer, int w) {
    Oscillator one = osc;
    one.phase = phase;
    one.render(buffer, w);
}

template <typename V, bool Ring>
void renderSineLanes(Oscillator& osc, float* buffer, int count) {
    constexpr int w = V::width;
    const V g = V::set1(osc.gain);
    const uint32_t inc = uint32_t(osc.phaseInc);
    auto phase = V::Phases::ramp(osc.phase, inc);
    int i = 0;
    for (; i + w <= count; i += w) {
        const V half = phase.foldedToFloat() * V::set1(1.0f / 8388608.0f);
        const V x = V::set1(3.1415927f) * (V::set1(1.0f) + half) - V::set1(4.712389f);
        typename V::Doubt doubt;
        const V p = sinePolynomialLanes(x * x, doubt);
        if (doubt.any()) {
            renderReference(osc, phase.first(), buffer + i, w);
        } else {
            const V v = g * x * p;
            const V b = V::load(buffer + i);
            (Ring ? b * v : b + v).store(buffer + i);
        }
        phase.advance(uint32_t(w) * inc);
    }
    osc.phase += uint32_t(i) * inc;
    if (i < count) osc.render(buffer + i, count - i);
}

// The modulator is what the earlier oscillators left in the buffer; it is replaced.
template <typename V, bool Ring>
void renderFmLanes(Oscillator& osc, float* buffer, int count) {
    constexpr int w = V::width;
    const V g = V::set1(osc.gain);
    const uint32_t inc = uint32_t(osc.phaseInc);
    auto phase = V::Phases::ramp(osc.phase, inc);
    int i = 0;
    for (; i + w <= count; i += w) {
        const V x = V::load(buffer + i);
        const V fraction = phase.shiftedToFloat(9) * V::set1(1.0f / 8388608.0f);
        const V angle = V::set1(6.2831855f) * (V::set1(1.0f) + fraction + V::set1(2.0f) * x);
        typename V::Doubt doubt;
        const V s = fastSinLanes(angle, doubt);
        if (doubt.any()) {
            renderReference(osc, phase.first(), buffer + i, w);
        } else {
            const V v = g * s;
            (Ring ? x * v : v).store(buffer + i);
        }
        phase.advance(uint32_t(w) * inc);
    }
    osc.phase += uint32_t(i) * inc;
    if (i < count) osc.render(buffer + i, count - i);
}

// Sine and FM through the kernels of V; false for every other mode.
template <typename V>
bool renderOscillatorLanes(Oscillator& osc, float* buffer, int count) {
    const bool ring = (osc.ringMod & 1) != 0;
    switch (OscillatorMode(osc.mode & 7)) {
    case OscillatorMode::sine:
        if (ring) renderSineLanes<V, true>(osc, buffer, count);
        else renderSineLanes<V, false>(osc, buffer, count);
        return true;
    case OscillatorMode::fm:
        if (ring) renderFmLanes<V, true>(osc, buffer, count);
        else renderFmLanes<V, false>(osc, buffer, count);
        return true;
    default: return false;
    }
}

} // namespace
