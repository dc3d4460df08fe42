// Two-pole state-variable filter, run twice per sample for a wider stable range.
#pragma once
#include <cstdint>
#include <type_traits>

enum class FilterMode : int32_t { off = 0, lowPass = 1, bandPass = 2, highPass = 3, notch = 4, peak = 5 };

struct Filter {
    int32_t mode;      // FilterMode, low three bits used
    float frequency;   // coefficient f, 2^-10 .. 1 (times rateScale)
    float damping;     // q: 1 = none .. 0 = self-oscillating
    float low;         // low-pass state
    float band;        // band-pass state
    int32_t stride;    // 1 mono, 2 one side of interleaved stereo

    void init();
    void set(const float* params);   // mode, cutoff, resonance (0..128)
    void render(const float* source, float* destination, int count);   // may be in place
};
static_assert(std::is_trivially_copyable_v<Filter>);

// a.render(sourceA, destinationA, count), then b.render(sourceB, destinationB, count), run
// sample by sample in one loop where both filters are on, which is faster and gives the same
// numbers as long as no sample that b reads or writes is one a writes at another index, or
// the other way round: separate buffers, b in place on a's output (serial), or a and b on
// the same source with a writing elsewhere and b in place (parallel).
void renderFilterPair(Filter& a, const float* sourceA, float* destinationA, Filter& b,
                      const float* sourceB, float* destinationB, int count);
