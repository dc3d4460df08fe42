// Two-pole state-variable filter, two updates per sample with the same input.
#include "synth/modules/filter.h"

#include <cstring>

#include "synth/modules/dsp.h"

namespace {

template <int Mode>
void run(Filter& filter, const float* source, float* destination, int count) {
    const float f = filter.frequency;
    const float q = filter.damping;
    const int32_t stride = filter.stride;
    float low = filter.low;
    float band = filter.band;
    for (int i = 0; i < count; ++i) {
        const float x = source[i * stride];
        low = low + f * band;
        float high = x - q * band - low;
        band = band + f * high;
        low = low + f * band;
        high = x - q * band - low;
        band = band + f * high;
        float y;
        if (Mode == int(FilterMode::lowPass)) y = low;
        else if (Mode == int(FilterMode::bandPass)) y = band;
        else if (Mode == int(FilterMode::highPass)) y = high;
        else if (Mode == int(FilterMode::notch)) y = high + low;
        else y = high + band + low;
        destination[i * stride] = y;
    }
    filter.low = low;
    filter.band = band;
}

} // namespace

void Filter::init() {
    low = 0.0f;
    band = 0.0f;
    stride = 1;
}

void Filter::set(const float* params) {
    mode = roundToInt32(params[0]);
    damping = 1.0f - params[2] / 128.0f;
    frequency = expRange10(params[1] / 128.0f) * rateScale;
}

void Filter::render(const float* source, float* destination, int count) {
    switch (FilterMode(mode & 7)) {
    case FilterMode::lowPass: run<1>(*this, source, destination, count); break;
    case FilterMode::bandPass: run<2>(*this, source, destination, count); break;
    case FilterMode::highPass: run<3>(*this, source, destination, count); break;
    case FilterMode::notch: run<4>(*this, source, destination, count); break;
    case FilterMode::peak: run<5>(*this, source, destination, count); break;
    default:
        // off, 6 and 7 only occur with stride 1: a plain copy, or nothing in place.
        if (source != destination) std::memmove(destination, source, sizeof(float) * size_t(count));
        break;
    }
}
