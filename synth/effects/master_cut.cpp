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
    const bool bypassHigh = floatBits(k2) == floatBits(1.0f);
    float a[2] = {lowCutStateLeft, lowCutStateRight};
    float b[2] = {highCutStateLeft, highCutStateRight};
    for (int32_t i = 0; i < 2 * count; ++i) {
        const int side = i & 1;
        const float x = buffer[i];
        const float h = x - a[side];
        a[side] = a[side] + k1 * (x - a[side]);
        if (bypassHigh) {
            buffer[i] = h;
        } else {
            b[side] = b[side] + k2 * (h - b[side]);
            buffer[i] = b[side];
        }
    }
    lowCutStateLeft = a[0];
    lowCutStateRight = a[1];
    highCutStateLeft = b[0];
    highCutStateRight = b[1];
}
