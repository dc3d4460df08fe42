// Master reverb: per side four damped feedback combs, two allpasses and an output high-pass.
#pragma once
#include <cstdint>
#include <type_traits>

struct DspContext;

constexpr int32_t reverbLineLengths[12] = {
    1309, 1635, 1811, 1926, 220, 74,   // left combs 0..3, allpasses 0..1
    1327, 1631, 1833, 1901, 205, 77};  // right

// Room around every line for the lane kernels, which move through a line a vector at a time:
// a vector that reaches past the line's end reads on into a copy of its first samples and
// writes on into scratch before its start. The scalar reverb never touches either.
constexpr int32_t reverbLineLead = 8;    // floats before each line
constexpr int32_t reverbLineTail = 16;   // floats after it

// Where each line (in the order of reverbLineLengths) starts in Reverb::lines, and the size.
struct ReverbLineStarts {
    int32_t start[13];
    constexpr ReverbLineStarts() : start() {
        start[0] = reverbLineLead;
        for (int k = 0; k < 12; ++k) start[k + 1] = start[k] + reverbLineLengths[k] + reverbLineTail + reverbLineLead;
    }
};
constexpr ReverbLineStarts reverbLineStarts;
constexpr int32_t reverbLinesSize = reverbLineStarts.start[12] - reverbLineLead;

struct Reverb {
    float combGain[4];
    float allpassGain[2];
    float sendGain;
    float damping;
    float lowCutCoef;
    int32_t position[12];     // in the order of reverbLineLengths
    float combState[8];       // left combs 0..3, right combs 0..3
    float outputState[2];     // high-pass state, left then right
    // Left combs 0..3, allpasses 0..1, then the right ones, each with its room around it.
    float lines[reverbLinesSize];

    float* line(int k) { return lines + reverbLineStarts.start[k]; }
    const float* line(int k) const { return lines + reverbLineStarts.start[k]; }
    void init();
    void set(const float* params, DspContext& dsp);   // time, highCut, lowCut, volume (0..128)
    // Reads count samples of send and adds count stereo frames into master, with the lane
    // kernels of simdLevel (SimdLevel) or the scalar reference; all give the same bits.
    void render(const float* send, float* master, int count, int32_t simdLevel);
    void clearState();
};
static_assert(std::is_trivially_copyable_v<Reverb>);
