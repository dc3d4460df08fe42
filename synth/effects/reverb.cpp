// Master reverb: per side four damped combs with alternating input signs, two allpasses in
// series and a one-pole high-pass; the whole state is cleared after a block that underflowed.
#include "synth/effects/reverb.h"

#include <algorithm>
#include <cstring>

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/lane_vector.h"
#include "synth/modules/dsp.h"

// Builds for size (the 32-bit Windows program, which has a size bound) keep the scalar
// reverb only: the lane kernel would add about 3 KB there.
#if defined(CANTO_LANES_SSE2) && !defined(__OPTIMIZE_SIZE__)
#define CANTO_REVERB_LANES 1
#include "synth/lanes/reverb_lane_kernel.h"
#endif
#if defined(CANTO_LANES_AVX2)
bool renderReverbLanesAvx2(Reverb& r, const float* send, float* master, int count);
#endif

namespace {

// Per-sample loss of each comb (0..3) and allpass (4, 5) at time 64; close to
// 2^(-0.0000377 n) for the length n of the left line it belongs to.
constexpr float combBase[6] = {0.96638459f, 0.958186388f, 0.953783929f,
                               0.950933158f, 0.994260073f, 0.998044729f};

// 1 for a value non-zero and below 2^-126 in magnitude (decayed into the subnormal range),
// else 0; an integer, so a sample's tests combine without branches.
inline uint32_t isSubnormal(float v) {
    return (floatBits(v) & 0x7FFFFFFFu) - 1u < 0x007FFFFFu ? 1u : 0u;
}

} // namespace

void Reverb::init() {
    std::memset(this, 0, sizeof(*this));
}

void Reverb::set(const float* params, DspContext& dsp) {
    const float time = params[0], highCut = params[1], lowCut = params[2], volume = params[3];
    const float ratio = 64.0f / (time + 1.0f);
    const float t = ratio * ratio * dsp.rateScale;
    for (int k = 0; k < 4; ++k) combGain[k] = powerOf(combBase[k], t);
    for (int k = 0; k < 2; ++k) allpassGain[k] = powerOf(combBase[4 + k], t);
    // One-pole coefficients, stable and without overshoot up to 1, which rates below
    // 44,100 Hz would scale them past.
    damping = std::min(highCut / 128.0f * dsp.rateScale, 1.0f);
    sendGain = volume / 128.0f;
    const float cut = lowCut / 128.0f;
    lowCutCoef = std::min((cut * cut) * (cut * cut) * dsp.rateScale, 1.0f);
}

void Reverb::clearState() {
    std::memset(position, 0, sizeof(position));
    std::memset(combState, 0, sizeof(combState));
    std::memset(outputState, 0, sizeof(outputState));
    std::memset(lines, 0, sizeof(lines));
}

namespace {

struct SideLines {
    float* comb[4];
    float* allpass[2];
};

} // namespace

// One side over the whole block; the sides share only the send, so running them one after the
// other gives the same numbers as interleaving them sample by sample. Returns whether a comb
// state (which is also what its line stores), an allpass entry or the high-pass state fell into
// the subnormal range. The sums added into master are not watched: an addition with a subnormal
// result is exact, so it never underflows, and a subnormal dry mix must not end the tail.
static bool renderSide(Reverb& r, int side, const SideLines& lines, const float* send,
                       float* out, int count) {
    const int32_t* length = reverbLineLengths + 6 * side;
    int32_t* position = r.position + 6 * side;
    float* state = r.combState + 4 * side;

    float* c0 = lines.comb[0];
    float* c1 = lines.comb[1];
    float* c2 = lines.comb[2];
    float* c3 = lines.comb[3];
    float* a0 = lines.allpass[0];
    float* a1 = lines.allpass[1];
    int32_t p0 = position[0], p1 = position[1], p2 = position[2], p3 = position[3];
    int32_t q0 = position[4], q1 = position[5];
    const int32_t n0 = length[0], n1 = length[1], n2 = length[2], n3 = length[3];
    const int32_t m0 = length[4], m1 = length[5];
    float s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
    float h = r.outputState[side];
    const float g0 = r.combGain[0], g1 = r.combGain[1], g2 = r.combGain[2], g3 = r.combGain[3];
    const float ga = r.allpassGain[0], gb = r.allpassGain[1];
    const float damping = r.damping, lowCut = r.lowCutCoef, sendGain = r.sendGain;
    uint32_t underflow = 0;

    for (int n = 0; n < count; ++n) {
        const float x = send[n] * sendGain;
        s0 = s0 + ((c0[p0] * g0 + x) - s0) * damping;
        c0[p0] = s0;
        if (++p0 == n0) p0 = 0;
        s1 = s1 + ((c1[p1] * g1 - x) - s1) * damping;
        c1[p1] = s1;
        if (++p1 == n1) p1 = 0;
        s2 = s2 + ((c2[p2] * g2 + x) - s2) * damping;
        c2[p2] = s2;
        if (++p2 == n2) p2 = 0;
        s3 = s3 + ((c3[p3] * g3 - x) - s3) * damping;
        c3[p3] = s3;
        if (++p3 == n3) p3 = 0;
        float c = ((s0 + s1) + s2) + s3;

        float a = a0[q0];
        float w0 = c + a * ga;
        a0[q0] = w0;
        c = a - w0 * ga;
        if (++q0 == m0) q0 = 0;

        a = a1[q1];
        const float w1 = c + a * gb;
        a1[q1] = w1;
        c = a - w1 * gb;
        if (++q1 == m1) q1 = 0;

        h = h + (c - h) * lowCut;
        out[2 * n] += c - h;

        underflow |= isSubnormal(s0) | isSubnormal(s1) | isSubnormal(s2) | isSubnormal(s3) |
                     isSubnormal(w0) | isSubnormal(w1) | isSubnormal(h);
    }

    position[0] = p0;
    position[1] = p1;
    position[2] = p2;
    position[3] = p3;
    position[4] = q0;
    position[5] = q1;
    state[0] = s0;
    state[1] = s1;
    state[2] = s2;
    state[3] = s3;
    r.outputState[side] = h;
    return underflow != 0;
}

void Reverb::render(const float* send, float* master, int count, int32_t simdLevel) {
    bool underflow;
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) {
        underflow = renderReverbLanesAvx2(*this, send, master, count);
    } else
#endif
#if defined(CANTO_REVERB_LANES)
    if (simdLevel >= int32_t(SimdLevel::sse2)) {
        underflow = renderReverbLaneKernel<LaneSse2>(*this, send, master, count);
    } else
#endif
    {
        const SideLines left = {{line(0), line(1), line(2), line(3)}, {line(4), line(5)}};
        const SideLines right = {{line(6), line(7), line(8), line(9)}, {line(10), line(11)}};
        underflow = renderSide(*this, 0, left, send, master, count);
        underflow |= renderSide(*this, 1, right, send, master + 1, count);
    }
    (void)simdLevel;
    // The output already added stays; only the memories restart from zero.
    if (underflow) clearState();
}
