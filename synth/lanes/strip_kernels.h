// The strip effects' kernels, written once over a vector type (strip_vector.h): the scalar
// code's operations in the same order in every lane. The tail of a block shorter than a
// vector runs through the same code on a padded copy.
#pragma once
#include <cstring>

#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/master_cut.h"
#include "synth/lanes/strip_lanes.h"
#include "synth/lanes/strip_vector.h"
#include "synth/modules/dsp.h"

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

// tapValue's lane by lane reads, out of line so that its common case is inlined in the loop.
template <typename V>
__attribute__((noinline)) typename V::F tapValueGathered(const float* line, uint32_t lineMask, typename V::I r,
                                                         typename V::F u) {
    const typename V::F a = V::gather(line, r);
    const typename V::F b = V::gather(line, V::andi(V::addi(r, V::set1i(1u)), V::set1i(lineMask)));
    return V::add(a, V::mul(u, V::sub(b, a)));
}

// The tap's value at r with weight u: a + u (b - a) from the samples at r and r + 1. While the
// LFO holds the whole-sample offset over the vector, the positions are consecutive and two
// plain loads replace the lane by lane reads.
template <typename V>
inline __attribute__((always_inline)) typename V::F tapValue(const float* line, uint32_t lineMask, typename V::I r,
                                                             typename V::F u) {
    using F = typename V::F;
    const uint32_t first = V::firstLane(r);
    if (first + uint32_t(V::width) <= lineMask && !V::anyi(V::xori(r, V::ramp(first, 1u)))) {
        const F a = V::load(line + first);
        const F b = V::load(line + first + 1);
        return V::add(a, V::mul(u, V::sub(b, a)));
    }
    return tapValueGathered<V>(line, lineMask, r, u);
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

// step (F -> F) on every frame of count (1 .. width / 2) channels' interleaved stereo
// buffers, each channel's two sides in a pair of lanes: whole vectors of frames come in as one
// row per channel and are turned into one vector per frame and back, the rest one frame at a
// time; the lanes of absent channels run on zeros and are never stored.
template <typename V, typename Step>
void stepChannelPairs(float* const* buffers, int count, int frames, Step& step) {
    using F = typename V::F;
    constexpr int w = V::width, pairs = w / 2;
    int n = 0;
    for (; n + pairs <= frames; n += pairs) {
        F rows[pairs];
        for (int k = 0; k < pairs; ++k) rows[k] = k < count ? V::load(buffers[k] + 2 * n) : V::set1(0.0f);
        V::transposePairs(rows);
        for (int k = 0; k < pairs; ++k) rows[k] = step(rows[k]);
        V::transposePairs(rows);
        for (int k = 0; k < count; ++k) V::store(buffers[k] + 2 * n, rows[k]);
    }
    for (; n < frames; ++n) {
        alignas(32) float frame[w] = {};
        for (int k = 0; k < count; ++k) std::memcpy(frame + 2 * k, buffers[k] + 2 * n, sizeof(float) * 2);
        V::store(frame, step(V::load(frame)));
        for (int k = 0; k < count; ++k) std::memcpy(buffers[k] + 2 * n, frame + 2 * k, sizeof(float) * 2);
    }
}

// The shelves of count (1 .. width / 2) channels side by side, each channel's two sides in a
// pair of lanes: BassBoost::render's operations in every lane.
template <typename V>
void shelfKernel(BassBoost* const* boosts, float* const* buffers, int count, int frames) {
    using F = typename V::F;
    constexpr int w = V::width;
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
    stepChannelPairs<V>(buffers, count, frames, shelve);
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

// The compressors (all of one detector) and the shelves after them of count (1 .. width / 2)
// channels side by side, each channel's two sides in a pair of lanes, each lane doing the
// scalar compressor's and shelf's operations in the same order. A channel without compressor
// (null) passes its signal to the shelf, one without shelf (null) keeps the compressor's
// output; the lanes of absent units run on zeros and a dummy ring slot and are never stored.
// With held, every compressor's ring is one slot at the ring's start (no look-ahead): the
// slot's value stays in a register from one frame to the next.
template <typename V, CompressorDetector detector, bool held>
void compressGroupKernel(Compressor* const* compressors, BassBoost* const* boosts, float* const* buffers,
                         int count, int frames) {
    using F = typename V::F;
    constexpr int w = V::width, pairs = w / 2;
    constexpr bool linked = detector == CompressorDetector::peakLinked || detector == CompressorDetector::rmsLinked;
    constexpr bool rms = detector == CompressorDetector::rmsLinked || detector == CompressorDetector::rmsStereo;
    enum { inv, ratio, gain, attack, release, compressing, level, envelope, b0, b1, b2, a1, a2, x1, x2, y1, y2,
           shelving, rows };
    alignas(32) float lanes[rows][w] = {};
    alignas(16) float dummy[2 * pairs] = {};
    float* ring[pairs];
    float* rmsRing[pairs];
    int32_t at[pairs] = {}, last[pairs] = {}, rmsAt[pairs] = {};
    uint32_t rmsMask[pairs] = {};
    const float on = floatFromBits(0xFFFFFFFFu);
    for (int k = 0; k < pairs; ++k) {
        ring[k] = rmsRing[k] = dummy + 2 * k;
        if (k >= count) continue;
        if (Compressor* c = compressors[k]) {
            ring[k] = &c->lookaheadRing[0][0];
            rmsRing[k] = &c->rmsRing[0][0];
            at[k] = c->ringIndex;
            last[k] = c->lookaheadLength;
            rmsAt[k] = c->rmsIndex;
            rmsMask[k] = compressorRmsWindow - 1;
            for (int side = 0; side < 2; ++side) {
                float* lane = &lanes[0][2 * k + side];
                lane[inv * w] = c->invThreshold;
                lane[ratio * w] = c->ratioFactor;
                lane[gain * w] = c->outputGain;
                lane[attack * w] = c->attackCoef;
                lane[release * w] = c->releaseCoef;
                lane[compressing * w] = on;
                lane[level * w] = rms ? c->rmsSum[linked ? 0 : side] : c->peakLevel[linked ? 0 : side];
                lane[envelope * w] = c->gainEnvelope[side];
            }
        }
        if (BassBoost* b = boosts[k]) {
            for (int side = 0; side < 2; ++side) {
                float* lane = &lanes[0][2 * k + side];
                lane[b0 * w] = b->b0;
                lane[b1 * w] = b->b1;
                lane[b2 * w] = b->b2;
                lane[a1 * w] = b->a1;
                lane[a2 * w] = b->a2;
                lane[x1 * w] = b->x1[side];
                lane[x2 * w] = b->x2[side];
                lane[y1 * w] = b->y1[side];
                lane[y2 * w] = b->y2[side];
                lane[shelving * w] = on;
            }
        }
    }
    const F cInv = V::load(lanes[inv]), cRatio = V::load(lanes[ratio]), cGain = V::load(lanes[gain]);
    const F cAttack = V::load(lanes[attack]), cRelease = V::load(lanes[release]);
    const F cCompressing = V::load(lanes[compressing]), cShelving = V::load(lanes[shelving]);
    const F cB0 = V::load(lanes[b0]), cB1 = V::load(lanes[b1]), cB2 = V::load(lanes[b2]);
    const F cA1 = V::load(lanes[a1]), cA2 = V::load(lanes[a2]);
    const F one = V::set1(1.0f), zero = V::set1(0.0f);
    const F decay = V::set1(0.9998f), normal = V::set1(0.011048543f);   // as the scalar render
    F follower = V::load(lanes[level]), e = V::load(lanes[envelope]);
    F sx1 = V::load(lanes[x1]), sx2 = V::load(lanes[x2]), sy1 = V::load(lanes[y1]), sy2 = V::load(lanes[y2]);
    F slot = held ? V::loadPairs(ring) : zero;
    const auto step = [&](F x) {
        F input = x;
        if (linked) input = V::duplicateEven(V::mul(V::add(x, V::swapPairs(x)), V::set1(0.5f)));
        F l;
        if (!rms) {
            // The sign cleared rather than x < 0 ? -x : x: the two differ only for -0 and NaNs,
            // which the maximum never takes from its first operand while the follower is not
            // below zero (it starts at zero and only takes such maxima).
            const F magnitude = V::andf(input, V::asFloat(V::set1i(0x7FFFFFFFu)));
            follower = V::maxOf(magnitude, V::mul(follower, decay));
            l = V::mul(follower, cInv);
        } else {
            const F square = V::mul(input, input);
            const float* reads[pairs];
            float* writes[pairs];
            for (int k = 0; k < pairs; ++k) reads[k] = writes[k] = rmsRing[k] + (linked ? 1 : 2) * rmsAt[k];
            F old = V::loadPairs(reads);
            if (linked) old = V::duplicateEven(old);
            follower = V::add(V::sub(follower, old), square);
            if (linked) {
                alignas(32) float squares[w];
                V::store(squares, square);
                for (int k = 0; k < pairs; ++k) *writes[k] = squares[2 * k];
            } else {
                V::storePairs(writes, square);
            }
            const F root = V::select(V::less(zero, follower), V::sqrt(follower), zero);
            l = V::mul(V::mul(root, normal), cInv);
            for (int k = 0; k < pairs; ++k) rmsAt[k] = int32_t(uint32_t(rmsAt[k] + 1) & rmsMask[k]);
        }
        const F reduced = V::div(one, V::add(one, V::mul(V::sub(l, one), cRatio)));
        const F g = V::select(V::less(l, one), one, reduced);
        const F c = V::select(V::less(g, e), cAttack, cRelease);
        e = V::add(e, V::mul(V::sub(g, e), c));
        F delayed;
        if (held) {
            delayed = slot;
            slot = V::mul(x, cInv);
        } else {
            float* slots[pairs];
            for (int k = 0; k < pairs; ++k) slots[k] = ring[k] + 2 * at[k];
            delayed = V::loadPairs(slots);
            V::storePairs(slots, V::mul(x, cInv));
            for (int k = 0; k < pairs; ++k)
                if (++at[k] > last[k]) at[k] = 0;
        }
        F out = V::select(cCompressing, V::mul(V::mul(delayed, cGain), e), x);
        const F feed = V::add(V::sub(V::mul(cB1, sx1), V::mul(cA1, sy1)), V::sub(V::mul(cB2, sx2), V::mul(cA2, sy2)));
        const F shelved = V::add(V::mul(cB0, out), feed);
        sx2 = sx1;
        sx1 = out;
        sy2 = sy1;
        sy1 = shelved;
        return V::select(cShelving, shelved, out);
    };
    stepChannelPairs<V>(buffers, count, frames, step);
    if (held) V::storePairs(ring, slot);
    V::store(lanes[level], follower);
    V::store(lanes[envelope], e);
    V::store(lanes[x1], sx1);
    V::store(lanes[x2], sx2);
    V::store(lanes[y1], sy1);
    V::store(lanes[y2], sy2);
    for (int k = 0; k < count; ++k) {
        if (Compressor* c = compressors[k]) {
            for (int side = 0; side < (linked ? 1 : 2); ++side) {
                (rms ? c->rmsSum : c->peakLevel)[side] = lanes[level][2 * k + side];
            }
            c->gainEnvelope[0] = lanes[envelope][2 * k];
            c->gainEnvelope[1] = lanes[envelope][2 * k + 1];
            c->ringIndex = at[k];
            if (rms) c->rmsIndex = rmsAt[k];
        }
        if (BassBoost* b = boosts[k]) {
            for (int side = 0; side < 2; ++side) {
                b->x1[side] = lanes[x1][2 * k + side];
                b->x2[side] = lanes[x2][2 * k + side];
                b->y1[side] = lanes[y1][2 * k + side];
                b->y2[side] = lanes[y2][2 * k + side];
            }
        }
    }
}

// compressGroupKernel for the detector mode & 3.
template <typename V, bool held>
void compressGroupWith(Compressor* const* compressors, BassBoost* const* boosts, float* const* buffers, int count,
                       int frames, int32_t detector) {
    switch (CompressorDetector(detector & 3)) {
    case CompressorDetector::peakLinked:
        compressGroupKernel<V, CompressorDetector::peakLinked, held>(compressors, boosts, buffers, count, frames);
        break;
    case CompressorDetector::rmsLinked:
        compressGroupKernel<V, CompressorDetector::rmsLinked, held>(compressors, boosts, buffers, count, frames);
        break;
    case CompressorDetector::peakStereo:
        compressGroupKernel<V, CompressorDetector::peakStereo, held>(compressors, boosts, buffers, count, frames);
        break;
    case CompressorDetector::rmsStereo:
        compressGroupKernel<V, CompressorDetector::rmsStereo, held>(compressors, boosts, buffers, count, frames);
        break;
    }
}

template <typename V>
void compressGroupWith(Compressor* const* compressors, BassBoost* const* boosts, float* const* buffers, int count,
                       int frames, int32_t detector) {
    bool held = true;
    for (int k = 0; k < count; ++k)
        if (const Compressor* c = compressors[k]) held = held && c->lookaheadLength == 0 && c->ringIndex == 0;
    if (held) compressGroupWith<V, true>(compressors, boosts, buffers, count, frames, detector);
    else compressGroupWith<V, false>(compressors, boosts, buffers, count, frames, detector);
}

#if defined(CANTO_LANES_SSE2)
// Which of the master's cuts run on the input of compressPairKernel: none, the low cut alone
// (the high cut bypassed, its coefficient exactly 1) or the low and then the high cut.
enum class PairCut { none, low, lowHigh };

// One compressor over count interleaved frames in place, its two sides in the low lanes of a
// four-lane vector (V is StripSse2, or StripPairAvx2 for the same code in AVX2's forms): the
// cut (as cutForm says) on its input and the shelf (with shelf) on its output in the same
// pass, so the dependency chains of the three overlap. The detector and the units are
// template arguments: the loop carries no branch but its own and the ring's.
template <typename V, CompressorDetector detector, bool shelf, PairCut cutForm>
void compressPairKernel(Compressor& c, float* buffer, int count, BassBoost* boost, MasterCut* cut) {
    using F = __m128;
    constexpr bool linked = detector == CompressorDetector::peakLinked || detector == CompressorDetector::rmsLinked;
    constexpr bool rms = detector == CompressorDetector::rmsLinked || detector == CompressorDetector::rmsStereo;
    // The loop's pairs in 64-bit moves, the state's two sides one by one: that keeps the
    // compiler from register to register moves that clear the high lanes, whose AVX form some
    // instruction set emulators (used for measuring) do not know.
    const auto loadPair = [](const float* p) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    };
    const auto storePair = [](float* p, F v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); };
    const auto loadSides = [](const float* left, const float* right) {
        return _mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right));
    };
    // The cut's sides in lanes 0 and 1: the low cut's state follows the input, the high cut
    // follows the difference.
    F k1{}, k2{}, lowState{}, highState{};
    if (cutForm != PairCut::none) {
        k1 = _mm_set1_ps(cut->lowCutCoefficient);
        k2 = _mm_set1_ps(cut->highCutCoefficient);
        lowState = loadSides(&cut->lowCutStateLeft, &cut->lowCutStateRight);
        highState = loadSides(&cut->highCutStateLeft, &cut->highCutStateRight);
    }
    const F inv = _mm_set1_ps(c.invThreshold), ratio = _mm_set1_ps(c.ratioFactor);
    const F outputGain = _mm_set1_ps(c.outputGain);
    const F attack = _mm_set1_ps(c.attackCoef), release = _mm_set1_ps(c.releaseCoef);
    const F one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    const F decay = _mm_set1_ps(0.9998f), normal = _mm_set1_ps(0.011048543f);   // as the scalar render
    const int32_t lookaheadLength = c.lookaheadLength;
    float* rmsRing = &c.rmsRing[0][0];
    // The linked detectors follow one level, in the first slot, for both sides.
    F peak = linked ? _mm_set1_ps(c.peakLevel[0]) : loadSides(c.peakLevel, c.peakLevel + 1);
    F sum = linked ? _mm_set1_ps(c.rmsSum[0]) : loadSides(c.rmsSum, c.rmsSum + 1);
    F envelope = loadSides(c.gainEnvelope, c.gainEnvelope + 1);
    int32_t index = c.rmsIndex;
    int32_t i = c.ringIndex;
    F b0{}, b1{}, b2{}, a1{}, a2{}, x1{}, x2{}, y1{}, y2{};
    if (shelf) {
        b0 = _mm_set1_ps(boost->b0);
        b1 = _mm_set1_ps(boost->b1);
        b2 = _mm_set1_ps(boost->b2);
        a1 = _mm_set1_ps(boost->a1);
        a2 = _mm_set1_ps(boost->a2);
        x1 = loadSides(boost->x1, boost->x1 + 1);
        x2 = loadSides(boost->x2, boost->x2 + 1);
        y1 = loadSides(boost->y1, boost->y1 + 1);
        y2 = loadSides(boost->y2, boost->y2 + 1);
    }
    for (int n = 0; n < count; ++n) {
        F x = loadPair(buffer + 2 * n);
        if (cutForm != PairCut::none) {
            const F difference = _mm_sub_ps(x, lowState);
            lowState = _mm_add_ps(lowState, _mm_mul_ps(k1, difference));
            if (cutForm == PairCut::lowHigh) {
                highState = _mm_add_ps(highState, _mm_mul_ps(k2, _mm_sub_ps(difference, highState)));
                x = highState;
            } else {
                x = difference;
            }
        }
        // (left + right) * 0.5 in lane 0, then in every lane
        F input = x;
        if (linked) {
            const F m = _mm_mul_ss(_mm_add_ss(x, _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1))), _mm_set_ss(0.5f));
            input = _mm_shuffle_ps(m, m, 0);
        }
        F level;
        if (!rms) {
            // The sign cleared rather than x < 0 ? -x : x: the two differ only for -0 and NaNs,
            // which the maximum never takes from its first operand while the follower is not
            // below zero (it starts at zero and only takes such maxima).
            peak = _mm_max_ps(_mm_and_ps(input, V::asFloat(V::set1i(0x7FFFFFFFu))), _mm_mul_ps(peak, decay));
            level = _mm_mul_ps(peak, inv);
        } else {
            const F square = _mm_mul_ps(input, input);
            if (linked) {
                sum = _mm_add_ps(_mm_sub_ps(sum, _mm_set1_ps(rmsRing[index])), square);
                _mm_store_ss(rmsRing + index, square);
            } else {
                sum = _mm_add_ps(_mm_sub_ps(sum, loadPair(rmsRing + 2 * index)), square);
                storePair(rmsRing + 2 * index, square);
            }
            // The running sum can drift slightly below zero: such a sum is silence.
            const F root = _mm_and_ps(_mm_cmplt_ps(zero, sum), _mm_sqrt_ps(sum));
            level = _mm_mul_ps(_mm_mul_ps(root, normal), inv);
            index = (index + 1) & (compressorRmsWindow - 1);
        }
        const F reduced = _mm_div_ps(one, _mm_add_ps(one, _mm_mul_ps(_mm_sub_ps(level, one), ratio)));
        const F g = V::select(_mm_cmplt_ps(level, one), one, reduced);
        const F k = V::select(_mm_cmplt_ps(g, envelope), attack, release);
        envelope = _mm_add_ps(envelope, _mm_mul_ps(_mm_sub_ps(g, envelope), k));
        float* slot = c.lookaheadRing[i];
        const F y = _mm_mul_ps(loadPair(slot), outputGain);
        storePair(slot, _mm_mul_ps(x, inv));
        if (++i > lookaheadLength) i = 0;
        F out = _mm_mul_ps(y, envelope);
        if (shelf) {
            const F feed = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x1), _mm_mul_ps(a1, y1)),
                                      _mm_sub_ps(_mm_mul_ps(b2, x2), _mm_mul_ps(a2, y2)));
            const F shelved = _mm_add_ps(_mm_mul_ps(b0, out), feed);
            x2 = x1;
            x1 = out;
            y2 = y1;
            y1 = shelved;
            out = shelved;
        }
        storePair(buffer + 2 * n, out);
    }
    if (linked) {
        _mm_store_ss(c.peakLevel, peak);
        _mm_store_ss(c.rmsSum, sum);
    } else {
        storePair(c.peakLevel, peak);
        storePair(c.rmsSum, sum);
    }
    storePair(c.gainEnvelope, envelope);
    c.rmsIndex = index;
    c.ringIndex = i;
    if (shelf) {
        storePair(boost->x1, x1);
        storePair(boost->x2, x2);
        storePair(boost->y1, y1);
        storePair(boost->y2, y2);
    }
    if (cutForm != PairCut::none) {
        alignas(16) float low[4], high[4];
        _mm_store_ps(low, lowState);
        _mm_store_ps(high, highState);
        cut->lowCutStateLeft = low[0];
        cut->lowCutStateRight = low[1];
        cut->highCutStateLeft = high[0];
        cut->highCutStateRight = high[1];
    }
}

template <typename V, CompressorDetector detector>
void compressPairWith(Compressor& c, float* buffer, int count, BassBoost* boost, MasterCut* cut) {
    if (boost) compressPairKernel<V, detector, true, PairCut::none>(c, buffer, count, boost, nullptr);
    else if (!cut) compressPairKernel<V, detector, false, PairCut::none>(c, buffer, count, nullptr, nullptr);
    else if (floatBits(cut->highCutCoefficient) == floatBits(1.0f))
        compressPairKernel<V, detector, false, PairCut::low>(c, buffer, count, nullptr, cut);
    else compressPairKernel<V, detector, false, PairCut::lowHigh>(c, buffer, count, nullptr, cut);
}

// compressPairKernel for the compressor's detector (mode & 3) with boost (null for none) or
// else cut (null for none).
template <typename V>
void compressPair(Compressor& c, float* buffer, int count, BassBoost* boost, MasterCut* cut) {
    switch (CompressorDetector(c.mode & 3)) {
    case CompressorDetector::peakLinked:
        compressPairWith<V, CompressorDetector::peakLinked>(c, buffer, count, boost, cut);
        break;
    case CompressorDetector::rmsLinked:
        compressPairWith<V, CompressorDetector::rmsLinked>(c, buffer, count, boost, cut);
        break;
    case CompressorDetector::peakStereo:
        compressPairWith<V, CompressorDetector::peakStereo>(c, buffer, count, boost, cut);
        break;
    case CompressorDetector::rmsStereo:
        compressPairWith<V, CompressorDetector::rmsStereo>(c, buffer, count, boost, cut);
        break;
    }
}
#endif

} // namespace
