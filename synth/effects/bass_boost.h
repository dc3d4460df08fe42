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
    void clearState();   // the history to 0, the setting kept
    void render(float* buffer, int count);  // count interleaved stereo frames, in place
    // render of boosts[k] on buffers[k] for each of the count boosts, over frames frames: the
    // same bits as one after the other, with several shelves side by side in vector lanes
    // for a simdLevel (SimdLevel) above scalar.
    static void renderGroup(BassBoost* const* boosts, float* const* buffers, int count, int frames,
                            int32_t simdLevel);
    bool active() const { return (enabled & 0xFF) != 0; }
};
static_assert(std::is_trivially_copyable_v<BassBoost>);
