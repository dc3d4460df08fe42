// Two-pole state-variable filter, two updates per sample with the same input.
#include "synth/modules/filter.h"

#include <cstring>

#include "synth/modules/dsp.h"

namespace {

// The two updates of one sample with the same input; returns high of the second one.
inline float twoUpdates(float x, float f, float q, float& low, float& band) {
    // The order matters: low moves with the band of the previous update, high is taken from the
    // new low, and band then moves with that high. Example with x = 1, f = 1, q = 1 and both
    // states 0: the first update gives low 0, high 1, band 1, the second low 1, high -1, band 0.
    low = low + f * band;
    float high = x - q * band - low;
    band = band + f * high;
    low = low + f * band;
    high = x - q * band - low;
    band = band + f * high;
    return high;
}

// Output of the filter by mode from the states after the second update.
inline float filterOutput(int32_t mode, float low, float band, float high) {
    // The default serves peak. Callers keep the pass-through modes 0, 6 and 7 away, as they would
    // come out as peak here.
    switch (FilterMode(mode)) {
    case FilterMode::lowPass: return low;
    case FilterMode::bandPass: return band;
    case FilterMode::highPass: return high;
    case FilterMode::notch: return high + low;
    default: return high + band + low;
    }
}

// Mode is a template argument, so the switch in filterOutput is settled at compile time and the
// sample loop has no mode test.
template <int Mode>
void run(Filter& filter, const float* source, float* destination, int count) {
    const float f = filter.frequency;
    const float q = filter.damping;
    const int32_t stride = filter.stride;
    // The states live in locals during the loop, since a write to destination could alias the
    // filter's own floats and force a reload at every sample.
    float low = filter.low;
    float band = filter.band;
    for (int i = 0; i < count; ++i) {
        // The source sample is read before the destination is written, which is what allows
        // rendering in place. count is in samples of one side: with stride 2, i = 3 uses float 6.
        const float high = twoUpdates(source[i * stride], f, q, low, band);
        destination[i * stride] = filterOutput(Mode, low, band, high);
    }
    filter.low = low;
    filter.band = band;
}

// One Mode serves both sides, but each side keeps its own coefficients and states, so cutoff and
// resonance may differ between them.
template <int Mode>
void runSides(Filter& left, Filter& right, const float* source, float* destination, int frames) {
    const float f = left.frequency, q = left.damping;
    const float rf = right.frequency, rq = right.damping;
    float lowL = left.low, bandL = left.band, lowR = right.low, bandR = right.band;
    for (int i = 0; i < frames; ++i) {
        const float highL = twoUpdates(source[2 * i], f, q, lowL, bandL);
        const float highR = twoUpdates(source[2 * i + 1], rf, rq, lowR, bandR);
        destination[2 * i] = filterOutput(Mode, lowL, bandL, highL);
        destination[2 * i + 1] = filterOutput(Mode, lowR, bandR, highR);
    }
    left.low = lowL;
    left.band = bandL;
    right.low = lowR;
    right.band = bandR;
}

} // namespace

void renderFilterSides(Filter& left, Filter& right, const float* source, float* destination, int frames) {
    left.stride = 2;
    right.stride = 2;
    // Builds for size (the 32-bit Windows program, which has a size bound) take the sides in
    // turn.
#if !defined(__OPTIMIZE_SIZE__)
    const int32_t mode = left.mode & 7;
    // The modes are compared after masking, so 9 and 1 count as equal. Pass-through has no
    // runSides form and goes on to the separate renders.
    if (mode == (right.mode & 7) && !left.passesThrough()) {
        switch (FilterMode(mode)) {
        case FilterMode::lowPass: runSides<1>(left, right, source, destination, frames); break;
        case FilterMode::bandPass: runSides<2>(left, right, source, destination, frames); break;
        case FilterMode::highPass: runSides<3>(left, right, source, destination, frames); break;
        case FilterMode::notch: runSides<4>(left, right, source, destination, frames); break;
        // Just peak gets here, because the test above has already excluded 0, 6 and 7.
        default: runSides<5>(left, right, source, destination, frames); break;
        }
        return;
    }
#endif
    left.render(source, destination, frames);
    right.render(source + 1, destination + 1, frames);
}

// Clears the states but leaves mode, frequency and damping alone, so set has to run as well before
// the first render.
void Filter::init() {
    low = 0.0f;
    band = 0.0f;
    stride = 1;
}

// The states are left as they are, so parameters can change between blocks without restarting the
// filter.
void Filter::set(const float* params, DspContext& dsp) {
    mode = roundToInt32(params[0]);
    // Resonance 0 gives damping 1, 64 gives 0.5 and 128 gives 0.
    damping = 1.0f - params[2] / 128.0f;
    frequency = dsp.expRange10(params[1] / 128.0f) * dsp.rateScale;
    // The bound comes after rateScale because that factor is what can push the coefficient above
    // 1.
    if (frequency > maxFilterFrequency) frequency = maxFilterFrequency;
}

void Filter::render(const float* source, float* destination, int count) {
    switch (FilterMode(mode & 7)) {
    case FilterMode::lowPass: run<1>(*this, source, destination, count); break;
    case FilterMode::bandPass: run<2>(*this, source, destination, count); break;
    case FilterMode::highPass: run<3>(*this, source, destination, count); break;
    case FilterMode::notch: run<4>(*this, source, destination, count); break;
    case FilterMode::peak: run<5>(*this, source, destination, count); break;
    default:
        // passesThrough, only with stride 1: a plain copy, or nothing in place.
        if (source != destination) std::memmove(destination, source, sizeof(float) * size_t(count));
        break;
    }
}

void renderFilterPair(Filter& a, const float* sourceA, float* destinationA, Filter& b,
                      const float* sourceB, float* destinationB, int count) {
    Filter* filters[2] = {&a, &b};
    const float* sources[2] = {sourceA, sourceB};
    float* destinations[2] = {destinationA, destinationB};
    renderFilterLanes(filters, sources, destinations, 2, count);
}

void renderFilterLanes(Filter* const* filters, const float* const* sources,
                       float* const* destinations, int lanes, int count) {
    // The arrays are fixed at maxFilterLanes, so lanes must not exceed it. As each lane works on a
    // copy of its states, one filter must not be given to two lanes: both would start from the
    // same states and the later lane's would be kept.
    float f[maxFilterLanes], q[maxFilterLanes], low[maxFilterLanes], band[maxFilterLanes];
    int32_t mode[maxFilterLanes];
    bool through[maxFilterLanes];
    for (int k = 0; k < lanes; ++k) {
        f[k] = filters[k]->frequency;
        q[k] = filters[k]->damping;
        low[k] = filters[k]->low;
        band[k] = filters[k]->band;
        mode[k] = filters[k]->mode & 7;
        through[k] = filters[k]->passesThrough();
    }
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < lanes; ++k) {
            const float x = sources[k][i];
            // A pass-through lane skips the update, so the write-back at the end returns its
            // states unchanged.
            if (through[k]) {   // a copy, as render makes
                destinations[k][i] = x;
                continue;
            }
            const float high = twoUpdates(x, f[k], q[k], low[k], band[k]);
            destinations[k][i] = filterOutput(mode[k], low[k], band[k], high);
        }
    }
    for (int k = 0; k < lanes; ++k) {
        filters[k]->low = low[k];
        filters[k]->band = band[k];
    }
}
