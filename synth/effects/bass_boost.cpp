// Low shelf at 150 Hz: second-order, shelf slope 1, gain A^2 at DC, run in direct form I.
#include "synth/effects/bass_boost.h"

#include <cstddef>
#include <cstring>

#include "synth/lanes/strip_lanes.h"
#include "synth/modules/dsp.h"

void BassBoost::set(float boost, DspContext& dsp) {
    enabled = roundToInt32(boost);
    if (enabled == 0) return;   // bypass keeps the coefficients and the history as they are

    const float A = dsp.pow2(boost / 128.0f);   // 1 .. 1.989
    // (A^2 + 1) - (A - 1)^2 is 2A; written out so the rounding is the one the shelf is built on.
    const float beta = detmath::sqrtf((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f));
    const float c = dsp.cos150;
    const float s = dsp.sin150;
    const float a0 = beta * s + (A - 1.0f) * c + (A + 1.0f);
    b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta * s) / a0;
    b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta * s) / a0;
    a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    a2 = ((A + 1.0f) + (A - 1.0f) * c - beta * s) / a0;
}

void BassBoost::clearState() {
    // x1, x2, y1 and y2 follow each other in the record
    constexpr size_t from = offsetof(BassBoost, x1), to = offsetof(BassBoost, y2) + sizeof y2;
    static_assert(to - from == 8 * sizeof(float));
    std::memset(reinterpret_cast<unsigned char*>(this) + from, 0, to - from);
}

void BassBoost::render(float* buffer, int count) {
    if ((enabled & 0xFF) == 0) return;
    // The two sides share nothing but the coefficients, so running them in one loop gives the
    // same numbers as one side after the other while their dependency chains overlap.
    float lx1 = x1[0], lx2 = x2[0], ly1 = y1[0], ly2 = y2[0];
    float rx1 = x1[1], rx2 = x2[1], ry1 = y1[1], ry2 = y2[1];
    const float cb0 = b0, cb1 = b1, cb2 = b2, ca1 = a1, ca2 = a2;
    for (int n = 0; n < count; ++n) {
        const float xl = buffer[2 * n];
        const float yl = cb0 * xl + ((cb1 * lx1 - ca1 * ly1) + (cb2 * lx2 - ca2 * ly2));
        lx2 = lx1;
        lx1 = xl;
        ly2 = ly1;
        ly1 = yl;
        buffer[2 * n] = yl;

        const float xr = buffer[2 * n + 1];
        const float yr = cb0 * xr + ((cb1 * rx1 - ca1 * ry1) + (cb2 * rx2 - ca2 * ry2));
        rx2 = rx1;
        rx1 = xr;
        ry2 = ry1;
        ry1 = yr;
        buffer[2 * n + 1] = yr;
    }
    x1[0] = lx1;
    x2[0] = lx2;
    y1[0] = ly1;
    y2[0] = ly2;
    x1[1] = rx1;
    x2[1] = rx2;
    y1[1] = ry1;
    y2[1] = ry2;
}

void BassBoost::renderGroup(BassBoost* const* boosts, float* const* buffers, int count, int frames,
                            int32_t simdLevel) {
    // A shelf left alone keeps render, whose two sides already overlap.
    BassBoost* active[stripGroupLimit];
    float* activeBuffers[stripGroupLimit];
    const int width = stripGroupChannels(simdLevel);
    int k = 0;
    for (int i = 0; i < count; ++i) {
        if (!boosts[i]->active()) continue;
        if (width < 2) {
            boosts[i]->render(buffers[i], frames);
            continue;
        }
        active[k] = boosts[i];
        activeBuffers[k++] = buffers[i];
        if (k == width) {
            shelfLanes(active, activeBuffers, k, frames, simdLevel);
            k = 0;
        }
    }
    if (k == 1) active[0]->render(activeBuffers[0], frames);
    else if (k > 1) shelfLanes(active, activeBuffers, k, frames, simdLevel);
}
