// The strip effects' kernels, written once over a vector type (strip_vector.h): the scalar
// code's operations in the same order in every lane. The tail of a block shorter than a
// vector runs through the same code on a padded copy.
#pragma once
#include <cstring>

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

} // namespace
