// Two-pole state-variable filter, run twice per sample for a wider stable range.
#pragma once
#include <cstdint>
#include <type_traits>

struct DspContext;

enum class FilterMode : int32_t { off = 0, lowPass = 1, bandPass = 2, highPass = 3, notch = 4, peak = 5 };

// Largest frequency coefficient: the highest one at 44,100 Hz (cutoff 128), where the update
// with damping 1 has both eigenvalues at 0. One update is stable while f^2 + 2 f q < 4 (q in
// 0..1); rates below 44,100 Hz scale the cutoff up to 2, past that bound, where the states
// grow without limit.
constexpr float maxFilterFrequency = 1.0f;

struct Filter {
    int32_t mode;      // FilterMode, low three bits used
    float frequency;   // coefficient f, 2^-10 .. 1 (times rateScale, maxFilterFrequency at most)
    float damping;     // q: 1 = none .. 0 = self-oscillating
    float low;         // low-pass state
    float band;        // band-pass state
    int32_t stride;    // 1 mono, 2 one side of interleaved stereo

    void init();
    void set(const float* params, DspContext& dsp);   // mode, cutoff, resonance (0..128)
    void render(const float* source, float* destination, int count);   // may be in place
    // Off, 6 and 7: the output is the input (copied, or left in place).
    bool passesThrough() const { return (mode & 7) < 1 || (mode & 7) > 5; }
};
static_assert(std::is_trivially_copyable_v<Filter>);

// a.render(sourceA, destinationA, count), then b.render(sourceB, destinationB, count), as two
// lanes of renderFilterLanes: faster, same numbers. Both filters have stride 1.
void renderFilterPair(Filter& a, const float* sourceA, float* destinationA, Filter& b,
                      const float* sourceB, float* destinationB, int count);

// left.render and right.render of the two sides of interleaved stereo frames (stride 2 each,
// source and destination at the left side; in place or not), in one loop whenever both have
// the same mode: their chains of dependent operations overlap. Same numbers.
void renderFilterSides(Filter& left, Filter& right, const float* source, float* destination, int frames);

// Up to maxFilterLanes filters with stride 1, lane k from sources[k] into destinations[k],
// in one loop: their chains of dependent operations overlap. Each lane reads and writes only
// sample i at step i and the lanes take their turns in order at every step, so each sample
// sees the operations of rendering the lanes one after the other, in the same order: same
// numbers, whichever buffers the lanes share (in place, one lane reading another's output).
constexpr int maxFilterLanes = 8;
void renderFilterLanes(Filter* const* filters, const float* const* sources,
                       float* const* destinations, int lanes, int count);
