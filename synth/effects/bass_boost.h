// Per-channel low-shelf equaliser at 150 Hz, up to about +12 dB.
#pragma once
#include <cstdint>
#include <type_traits>

struct DspContext;

struct BassBoost {
    int32_t enabled;    // boost rounded to nearest; 0 = bypass with frozen state
    float a1, a2;       // feedback coefficients / a0
    float b0, b1, b2;   // feed-forward coefficients / a0
    float x1[2];        // previous input, left then right
    float x2[2];        // input before that
    float y1[2];        // previous output
    float y2[2];        // output before that

    void set(float boost, DspContext& dsp);   // 0..128
    void render(float* buffer, int count);  // count interleaved stereo frames, in place
    bool active() const { return (enabled & 0xFF) != 0; }
};
static_assert(std::is_trivially_copyable_v<BassBoost>);

// One side's history in locals, for loops that run the shelf sample by sample.
struct BassBoostSide {
    float x1, x2, y1, y2;
    static BassBoostSide load(const BassBoost& b, int side) { return {b.x1[side], b.x2[side], b.y1[side], b.y2[side]}; }
    void store(BassBoost& b, int side) const {
        b.x1[side] = x1;
        b.x2[side] = x2;
        b.y1[side] = y1;
        b.y2[side] = y2;
    }
    // The difference equation of render for input x; returns the output.
    float step(const BassBoost& b, float x) {
        const float y = b.b0 * x + ((b.b1 * x1 - b.a1 * y1) + (b.b2 * x2 - b.a2 * y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
