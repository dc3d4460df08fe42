// Low shelf at 150 Hz: second-order, shelf slope 1, gain A^2 at DC, run in direct form I.
#include "synth/effects/bass_boost.h"

#include "synth/modules/dsp.h"

void BassBoost::set(float boost) {
    enabled = roundToInt32(boost);
    if (enabled == 0) return;   // bypass keeps the coefficients and the history as they are

    const float A = pow2(boost / 128.0f);   // 1 .. 1.989
    // (A^2 + 1) - (A - 1)^2 is 2A; written out so the rounding is the one the shelf is built on.
    const float beta = detmath::sqrtf((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f));
    const float c = cos150;
    const float s = sin150;
    const float a0 = beta * s + (A - 1.0f) * c + (A + 1.0f);
    b0 = A * ((A + 1.0f) - (A - 1.0f) * c + beta * s) / a0;
    b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    b2 = A * ((A + 1.0f) - (A - 1.0f) * c - beta * s) / a0;
    a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    a2 = ((A + 1.0f) + (A - 1.0f) * c - beta * s) / a0;
}

void BassBoost::render(float* buffer, int count) {
    if ((enabled & 0xFF) == 0) return;
    for (int side = 0; side < 2; ++side) {
        float px1 = x1[side], px2 = x2[side], py1 = y1[side], py2 = y2[side];
        float* sample = buffer + side;
        for (int n = 0; n < count; ++n, sample += 2) {
            const float x = *sample;
            const float y = b0 * x + ((b1 * px1 - a1 * py1) + (b2 * px2 - a2 * py2));
            px2 = px1;
            px1 = x;
            py2 = py1;
            py1 = y;
            *sample = y;
        }
        x1[side] = px1;
        x2[side] = px2;
        y1[side] = py1;
        y2[side] = py2;
    }
}
