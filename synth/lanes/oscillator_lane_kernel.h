// The oscillator kernels over a lane vector type (lane_vector.h), a vector of consecutive
// samples at a time, each lane computing what the reference computes for its sample: the
// exact-mean triangle/saw and pulse evaluate the closed form of every row in the reference's
// operation order and pick each lane's row; the sine and FM evaluate the sine polynomial.
#pragma once
#include <cstdint>

#include "synth/lanes/lane_vector.h"
#include "synth/modules/oscillator.h"

namespace {

// Samples into the buffer: added to what is there or multiplied in (ring modulation); or, by
// the first oscillator of a buffer nothing has written yet (Fresh), stored as 0 + v, what
// adding them to a cleared buffer gives (-0 becoming +0), without the clearing.
template <bool Fresh, typename V>
inline void emitLanes(float* out, V v, bool ring) {
    if (Fresh) {
        (v + V::set1(0.0f)).store(out);
        return;
    }
    const V b = V::load(out);
    (ring ? b * v : b + v).store(out);
}

// The reference's samples for the rest of a frame after the kernel's whole vectors.
template <bool Fresh>
inline void renderTail(Oscillator& osc, float* buffer, int count) {
    if (Fresh)
        for (int i = 0; i < count; ++i) buffer[i] = 0.0f;
    osc.render(buffer, count);
}

// The row of each lane (index Lprev * 4 + W * 2 + Lcur) as the masks the choice needs: Lcur,
// W, and the two Lprev != Lcur cases: fall (the sample after the peak or edge) and rise.
template <typename V>
struct MeanRows {
    V current, wrapped, fall, rise;
};

template <typename V>
inline MeanRows<V> meanRows(const typename V::Phases& phase, uint32_t inc, uint32_t colorPhase) {
    MeanRows<V> r;
    r.current = phase.below(colorPhase);
    r.wrapped = phase.below(inc);
    const V previous = phase.minus(inc).below(colorPhase);
    r.fall = V::andNot(r.current, previous);
    r.rise = V::andNot(previous, r.current);
    return r;
}

// steady: rows 0, 1, 5, 6; peak: row 4; start: row 3; wrap: rows 2 and 7.
template <typename V>
inline V pickRow(const MeanRows<V>& r, V steady, V peak, V start, V wrap) {
    return V::select(r.wrapped, V::select(r.fall, steady, V::select(r.rise, start, wrap)),
                     V::select(r.fall, peak, steady));
}

// The exponent fields of 1 and 2: 1 + fraction and 2 + 2 fraction straight from the bits,
// where the reference's sum is exact.
constexpr uint32_t floatOne = 0x3F800000u, floatTwo = 0x40000000u;

// steadyRun in whole vectors of w from a vector's first phase, limit >= w, without its
// division: the vectors whose last lane is still on the row, all of them where the room
// reaches the limit, else counted a vector at a time (runs that end within the frame are
// short, and the most common result is none, at an edge or a wrap).
inline int steadyVectorRun(uint32_t phase, uint32_t inc, uint32_t colorPhase, int limit, int w) {
    const int vectors = limit / w;
    int64_t room = steadyRoom(phase, inc, colorPhase) - int64_t(inc) * (w - 1);   // the last lane's
    if (room < 0) return 0;
    const int64_t step = int64_t(inc) * w;
    if (room >= step * (vectors - 1)) return vectors * w;
    int n = 1;
    while ((room -= step) >= 0) ++n;
    return n * w;
}

// Whether a vector of w lanes from this phase may have a lane on the wrapped rows (phase <
// inc): it starts right after a wrap or reaches one. Without, the rows are those of
// steady or peak, and the forms of the other rows are not needed.
inline bool holdsWrap(uint32_t first, uint32_t inc, int w) {
    return first < inc || uint64_t(first) + uint64_t(inc) * uint32_t(w - 1) > 0xFFFFFFFFu;
}

// phaseToFraction of every lane.
template <typename V>
inline V fractionLanes(const typename V::Phases& phase) {
    return phase.shiftedToFloat(9) * V::set1(1.0f / 8388608.0f);
}

// Whole vectors of a steady run (steadyRun) are plain slopes or levels; the vector that holds
// a run's end, the edge or the wrap, evaluates every row and picks each lane's. In every
// kernel ring modulation is a test per vector rather than a second copy of the kernel: the
// 32-bit program has little room.
template <typename V, bool Fresh = false>
void renderTriSawLanes(Oscillator& osc, float* buffer, int count) {
    const bool ring = (osc.ringMod & 1) != 0;
    constexpr int w = V::width;
    const TriSawForm f = triSawForm(osc);
    const V g = V::set1(f.g), d = V::set1(f.d), invD = V::set1(f.invD);
    const V A = V::set1(f.fall), B = V::set1(f.rise);
    const V one = V::set1(1.0f), two = V::set1(2.0f);
    // u = fraction - c and 2u are exact (both are multiples of 2^-23 in [0, 1)), so they
    // come as the exact differences (1 + fraction) - (1 + c) and (2 + 2 fraction) - (2 + 2c).
    const V onePlusC = V::set1(1.0f + f.c), twoPlusTwoC = V::set1(2.0f + 2.0f * f.c);
    const uint32_t inc = uint32_t(osc.phaseInc);
    const uint32_t colorPhase = osc.colorPhase;
    uint32_t first = osc.phase;   // of the next vector's first lane
    auto phase = V::Phases::ramp(first, inc);
    int i = 0;
    while (i + w <= count) {
        const int run = steadyVectorRun(first, inc, colorPhase, count - i, w);
        if (run > 0) {
            const V slope = V::set1(first < colorPhase ? f.rise : f.fall);
            for (const int end = i + run; i < end; i += w) {
                const V twoU = phase.withExponent(9, floatTwo) - twoPlusTwoC;
                emitLanes<Fresh>(buffer + i, g + slope * (twoU - d), ring);
                phase.advance(uint32_t(w) * inc);
            }
            first += uint32_t(run) * inc;
            continue;
        }
        const MeanRows<V> r = meanRows<V>(phase, inc, colorPhase);
        const V u = phase.withExponent(9, floatOne) - onePlusC;
        const V twoU = two * u;
        const V steady = g + V::select(r.current, B, A) * (twoU - d);
        const V uu = u * u;
        const V e = u - d;
        const V peak = g + (A * uu - B * (e * e)) * invD;
        V v = V::select(r.fall, peak, steady);
        if (holdsWrap(first, inc, w)) {
            const V e1 = one + u - d;
            const V start = g - (g + A * (e1 * e1) - B * uu) * invD;
            const V wrapSlope = V::select(r.current, V::set1(f.riseWrap), V::set1(f.fallWrap));
            const V wrap = g - (g + wrapSlope * (twoU + one - d)) * invD;
            v = pickRow(r, steady, peak, start, wrap);
        }
        emitLanes<Fresh>(buffer + i, v, ring);
        phase.advance(uint32_t(w) * inc);
        first += uint32_t(w) * inc;
        i += w;
    }
    osc.phase = first;
    if (i < count) renderTail<Fresh>(osc, buffer + i, count - i);
}

template <typename V, bool Fresh = false>
void renderPulseLanes(Oscillator& osc, float* buffer, int count) {
    const bool ring = (osc.ringMod & 1) != 0;
    constexpr int w = V::width;
    const PulseForm f = pulseForm(osc);
    const V g = V::set1(f.g), c = V::set1(f.c), invD = V::set1(f.invD);
    const V minusG = V::set1(-f.g), two = V::set1(2.0f);
    const uint32_t inc = uint32_t(osc.phaseInc);
    const uint32_t colorPhase = osc.colorPhase;
    uint32_t first = osc.phase;
    int i = 0;
    while (i + w <= count) {
        const int run = steadyVectorRun(first, inc, colorPhase, count - i, w);
        if (run > 0) {
            const V level = V::set1(first < colorPhase ? f.g : -f.g);
            for (const int end = i + run; i < end; i += w) emitLanes<Fresh>(buffer + i, level, ring);
            first += uint32_t(run) * inc;
            continue;
        }
        const auto phase = V::Phases::ramp(first, inc);
        const MeanRows<V> r = meanRows<V>(phase, inc, colorPhase);
        const V phi = fractionLanes<V>(phase);
        const V steady = V::select(r.current, g, minusG);
        const V peak = g + two * (c - phi) * g * invD;
        const V start = two * phi * g * invD - g;
        const V wrap = V::select(r.current, V::set1(f.afterEdgeThenStart), V::set1(f.afterStartThenEdge));
        emitLanes<Fresh>(buffer + i, pickRow(r, steady, peak, start, wrap), ring);
        first += uint32_t(w) * inc;
        i += w;
    }
    osc.phase = first;
    if (i < count) renderTail<Fresh>(osc, buffer + i, count - i);
}

// sinePolynomial of every lane. Its products and sums with 64-bit constants are formed in
// double and cast to float once, where exactfloat checks each double for a float midpoint or
// the subnormal range and rounds the exact value itself: for every one of the 2^32 float
// patterns of z the single casts give its result bit for bit (the kernels' test goes
// through them all), so no lane needs the check.
template <typename V>
inline V sinePolynomialLanes(V z) {
    V p = V::mulDouble(z, sineCubic);
    p = V::addDouble(p, sineQuadratic);
    p = z * p;
    p = V::addDouble(p, sineLinear);
    p = z * p;
    return V::set1(1.0f) + p;
}

// A 64-bit constant as the float nearest to it and the float nearest to the rest.
struct SplitConstant {
    float high, low;
};
constexpr SplitConstant splitConstant(double c) {
    const float high = float(c);
    return {high, float(c - double(high))};
}

// a + c: the sum with the high float and its error, exact where the exponent of a is at most
// that of the high float, then the error plus the low float added to it.
template <typename V>
inline V addSplit(V a, SplitConstant c) {
    const V high = V::set1(c.high);
    const V sum = a + high;
    const V error = (high - sum) + a;
    return sum + (error + V::set1(c.low));
}

// sinePolynomial of every lane for z in [0, 64] or NaN (the kernels' squares stay below
// 2.4675; the form holds a little beyond 64 and fails from about 70), with fewer operations
// than the double casts: the product as one fused rounding of z * high + z * low where the
// instruction set has fused multiply-adds (else as a double cast), the sums in float through
// addSplit, whose operands there (z times the cubic in [-0.012, 0], then z times the
// quadratic sum in [-0.23, 0.021]) are of no higher exponent than their constants. The low
// parts' own roundings could in principle tip a result that sits almost exactly between two
// floats; bench/sine_polynomial_check takes every float of the range through this form and
// finds sinePolynomial's bits for each. Builds for size keep the double casts throughout.
template <typename V>
inline V sineSquarePolynomial(V z) {
#if defined(__OPTIMIZE_SIZE__)
    return sinePolynomialLanes(z);
#else
    V p;
    if constexpr (V::fusedMultiplyAdd) {
        constexpr SplitConstant cubic = splitConstant(sineCubic);
        p = V::mulSplit(z, cubic.high, cubic.low);
    } else {
        p = V::mulDouble(z, sineCubic);
    }
    p = addSplit(p, splitConstant(sineQuadratic));
    p = z * p;
    p = addSplit(p, splitConstant(sineLinear));
    p = z * p;
    return V::set1(1.0f) + p;
#endif
}

// fastSin(6.2831855 * turns) of every lane. For every float of turns, infinities and NaNs
// too, the reduced angle's square is at most 2.4674013 or NaN, so the polynomial takes the
// form for squares (bench/sine_polynomial_check takes all 2^32 patterns of turns through
// this and finds fastSin's bits); angles that are not 2 pi times a float can reduce to far
// larger values, up to about 2^104.
template <typename V>
inline V fastSinTurnsLanes(V turns) {
    const V twoPi = V::set1(6.2831855f);
    const V angle = twoPi * turns;
    V r = angle - twoPi * V::truncate(angle / twoPi);
    r = V::select(V::less(r, V::set1(0.0f)), r + twoPi, r);
    const V y = V::select(V::lessEqual(r, V::set1(1.5707964f)), r,
                          V::select(V::lessEqual(r, V::set1(4.712389f)), V::set1(3.1415927f) - r, r - twoPi));
    return y * sineSquarePolynomial(y * y);
}

template <typename V, bool Fresh = false>
void renderSineLanes(Oscillator& osc, float* buffer, int count) {
    const bool ring = (osc.ringMod & 1) != 0;
    constexpr int w = V::width;
    const V g = V::set1(osc.gain);
    const uint32_t inc = uint32_t(osc.phaseInc);
    auto phase = V::Phases::ramp(osc.phase, inc);
    int i = 0;
    for (; i + w <= count; i += w) {
        const V x = V::set1(3.1415927f) * phase.foldedWithExponent(floatOne) - V::set1(4.712389f);
        emitLanes<Fresh>(buffer + i, g * x * sineSquarePolynomial(x * x), ring);
        phase.advance(uint32_t(w) * inc);
    }
    osc.phase += uint32_t(i) * inc;
    if (i < count) renderTail<Fresh>(osc, buffer + i, count - i);
}

// The modulator is what the earlier oscillators left in the buffer; it is replaced.
template <typename V>
void renderFmLanes(Oscillator& osc, float* buffer, int count) {
    const bool ring = (osc.ringMod & 1) != 0;
    constexpr int w = V::width;
    const V g = V::set1(osc.gain);
    const uint32_t inc = uint32_t(osc.phaseInc);
    auto phase = V::Phases::ramp(osc.phase, inc);
    int i = 0;
    for (; i + w <= count; i += w) {
        const V x = V::load(buffer + i);
        const V v = g * fastSinTurnsLanes(phase.withExponent(9, floatOne) + V::set1(2.0f) * x);
        (ring ? x * v : v).store(buffer + i);
        phase.advance(uint32_t(w) * inc);
    }
    osc.phase += uint32_t(i) * inc;
    if (i < count) osc.render(buffer + i, count - i);
}

// sinePolynomialLanes over the whole vectors of count values, or with squares (every value
// in [0, 64] or NaN) sineSquarePolynomial; the number done. (The rest is left to
// the caller: the reference is an inline function of external linkage, and a copy of it
// built here for AVX2 could be the one the linker keeps for every processor.)
template <typename V>
int sinePolynomialBlock(const float* z, float* out, int count, bool squares) {
    int i = 0;
    for (; i + V::width <= count; i += V::width) {
        const V v = V::load(z + i);
        (squares ? sineSquarePolynomial(v) : sinePolynomialLanes(v)).store(out + i);
    }
    return i;
}

// fastSinTurnsLanes over the whole vectors of count values; the number done.
template <typename V>
int fastSinTurnsBlock(const float* turns, float* out, int count) {
    int i = 0;
    for (; i + V::width <= count; i += V::width) fastSinTurnsLanes(V::load(turns + i)).store(out + i);
    return i;
}

// Triangle/saw, pulse, sine and FM through the kernels of V; false for every other mode.
// Builds for size (the 32-bit Windows program, which has a size bound) leave triangle/saw
// and pulse to the reference.
template <typename V>
bool renderOscillatorLanes(Oscillator& osc, float* buffer, int count) {
    switch (OscillatorMode(osc.mode & 7)) {
#if !defined(__OPTIMIZE_SIZE__)
    case OscillatorMode::triSaw: renderTriSawLanes<V>(osc, buffer, count); return true;
    case OscillatorMode::pulse: renderPulseLanes<V>(osc, buffer, count); return true;
#endif
    case OscillatorMode::sine: renderSineLanes<V>(osc, buffer, count); return true;
    case OscillatorMode::fm: renderFmLanes<V>(osc, buffer, count); return true;
    default: return false;
    }
}

#if !defined(__OPTIMIZE_SIZE__)
// The same into a buffer nothing has written yet, which it need not clear first: false where
// that is not how the oscillator starts a buffer (ring modulation, FM and noise read it; an
// oscillator that is off leaves it as it is).
template <typename V>
bool renderFreshOscillatorLanes(Oscillator& osc, float* buffer, int count) {
    if (osc.ringMod & 1) return false;
    switch (OscillatorMode(osc.mode & 7)) {
    case OscillatorMode::triSaw: renderTriSawLanes<V, true>(osc, buffer, count); return true;
    case OscillatorMode::pulse: renderPulseLanes<V, true>(osc, buffer, count); return true;
    case OscillatorMode::sine: renderSineLanes<V, true>(osc, buffer, count); return true;
    default: return false;
    }
}
#endif

} // namespace
