// Master low cut and high cut: the low cut's state follows the input, the output is the
// difference; the high cut follows that difference.
#include "synth/effects/master_cut.h"

#include "synth/modules/dsp.h"

void MasterCut::set(float lowCut, float highCut) {
    const float low = (lowCut + 1.0f) / 128.0f;
    const float high = (highCut + 1.0f) / 128.0f;
    lowCutCoefficient = low * low;
    highCutCoefficient = high * high;
}

void MasterCut::clearState() {
    lowCutStateLeft = lowCutStateRight = 0.0f;
    highCutStateLeft = highCutStateRight = 0.0f;
}

void MasterCut::render(float* buffer, int32_t count) {
    const float k1 = lowCutCoefficient, k2 = highCutCoefficient;
    // The two sides share nothing but the coefficients: one loop runs both chains side by
    // side, each side's states in registers.
    float al = lowCutStateLeft, ar = lowCutStateRight;
    float bl = highCutStateLeft, br = highCutStateRight;
    if (floatBits(k2) == floatBits(1.0f)) {   // the high cut bypassed
        for (int32_t i = 0; i < count; ++i) {
            const float xl = buffer[2 * i], xr = buffer[2 * i + 1];
            buffer[2 * i] = xl - al;
            buffer[2 * i + 1] = xr - ar;
            al = al + k1 * (xl - al);
            ar = ar + k1 * (xr - ar);
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            const float xl = buffer[2 * i], xr = buffer[2 * i + 1];
            const float hl = xl - al, hr = xr - ar;
            al = al + k1 * (xl - al);
            ar = ar + k1 * (xr - ar);
            bl = bl + k2 * (hl - bl);
            br = br + k2 * (hr - br);
            buffer[2 * i] = bl;
            buffer[2 * i + 1] = br;
        }
    }
    lowCutStateLeft = al;
    lowCutStateRight = ar;
    highCutStateLeft = bl;
    highCutStateRight = br;
}
