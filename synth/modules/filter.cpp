// Two-pole state-variable filter, two updates per sample with the same input.
#include "synth/modules/filter.h"

#include <cstring>

#include "synth/modules/dsp.h"

namespace {

// One sample: two updates with the same input, then the mode's output.
template <int Mode>
inline float filterSample(float x, float f, float q, float& low, float& band) {
    low = low + f * band;
    float high = x - q * band - low;
    band = band + f * high;
    low = low + f * band;
    high = x - q * band - low;
    band = band + f * high;
    if (Mode == int(FilterMode::lowPass)) return low;
    if (Mode == int(FilterMode::bandPass)) return band;
    if (Mode == int(FilterMode::highPass)) return high;
    if (Mode == int(FilterMode::notch)) return high + low;
    return high + band + low;
}

template <int Mode>
void run(Filter& filter, const float* source, float* destination, int count) {
    const float f = filter.frequency;
    const float q = filter.damping;
    const int32_t stride = filter.stride;
    float low = filter.low;
    float band = filter.band;
    for (int i = 0; i < count; ++i)
        destination[i * stride] = filterSample<Mode>(source[i * stride], f, q, low, band);
    filter.low = low;
    filter.band = band;
}

// Both filters in one loop, sample by sample a then b. Each filter's chain of dependent
// operations is bound by latency; interleaving two lets the processor overlap them.
template <int ModeA, int ModeB>
void runPair(Filter& a, const float* sourceA, float* destinationA, Filter& b,
             const float* sourceB, float* destinationB, int count) {
    const float fa = a.frequency, qa = a.damping, fb = b.frequency, qb = b.damping;
    const int32_t strideA = a.stride, strideB = b.stride;
    float lowA = a.low, bandA = a.band, lowB = b.low, bandB = b.band;
    for (int i = 0; i < count; ++i) {
        destinationA[i * strideA] = filterSample<ModeA>(sourceA[i * strideA], fa, qa, lowA, bandA);
        destinationB[i * strideB] = filterSample<ModeB>(sourceB[i * strideB], fb, qb, lowB, bandB);
    }
    a.low = lowA;
    a.band = bandA;
    b.low = lowB;
    b.band = bandB;
}

using PairRenderer = void (*)(Filter&, const float*, float*, Filter&, const float*, float*, int);

template <int ModeA>
PairRenderer pairRenderer(int modeB) {
    switch (FilterMode(modeB)) {
    case FilterMode::lowPass: return runPair<ModeA, 1>;
    case FilterMode::bandPass: return runPair<ModeA, 2>;
    case FilterMode::highPass: return runPair<ModeA, 3>;
    case FilterMode::notch: return runPair<ModeA, 4>;
    case FilterMode::peak: return runPair<ModeA, 5>;
    default: return nullptr;
    }
}

// The fused loop for two running modes; null when either filter only copies.
PairRenderer pairRenderer(int modeA, int modeB) {
    switch (FilterMode(modeA)) {
    case FilterMode::lowPass: return pairRenderer<1>(modeB);
    case FilterMode::bandPass: return pairRenderer<2>(modeB);
    case FilterMode::highPass: return pairRenderer<3>(modeB);
    case FilterMode::notch: return pairRenderer<4>(modeB);
    case FilterMode::peak: return pairRenderer<5>(modeB);
    default: return nullptr;
    }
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

void renderFilterPair(Filter& a, const float* sourceA, float* destinationA, Filter& b,
                      const float* sourceB, float* destinationB, int count) {
    if (PairRenderer fused = pairRenderer(a.mode & 7, b.mode & 7)) {
        fused(a, sourceA, destinationA, b, sourceB, destinationB, count);
    } else {
        a.render(sourceA, destinationA, count);
        b.render(sourceB, destinationB, count);
    }
}
