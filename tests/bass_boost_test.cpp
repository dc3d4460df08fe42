// Bass boost: bypass, shelf gains at both ends, and history kept across a bypass.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/effects/bass_boost.h"
#include "synth/modules/dsp.h"

namespace {

// The modules' shared context, as an engine would own it.
DspContext dsp;

// Interleaved stereo noise in -1..1, different on each side.
std::vector<float> testSignal(int frames, uint32_t seed) {
    std::vector<float> buffer(2 * size_t(frames));
    uint32_t state = seed;
    for (float& v : buffer) {
        state = nextRandom(state);
        v = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    }
    return buffer;
}

// Peak amplitude of a sine of the given frequency after the filter has settled.
float sineGain(float boost, double frequency) {
    static BassBoost boostRecord;
    boostRecord = BassBoost{};
    dsp.setSampleRate(44100);
    const int frames = 128 * 700;
    std::vector<float> buffer(2 * size_t(frames));
    for (int n = 0; n < frames; ++n) {
        const float v = float(detmath::sin(2.0 * 3.141592653589793 * frequency * n / 44100.0));
        buffer[2 * size_t(n)] = buffer[2 * size_t(n) + 1] = v;
    }
    ArithmeticGuard guard;
    for (int start = 0; start < frames; start += 128) {
        boostRecord.set(boost, dsp);
        boostRecord.render(buffer.data() + 2 * start, 128);
    }
    float peak = 0.0f;
    for (int n = frames / 2; n < frames; ++n) {
        const float v = buffer[2 * size_t(n)];
        EXPECT_EQ(v, buffer[2 * size_t(n) + 1]);
        peak = v > peak ? v : peak;
    }
    return peak;
}

} // namespace

TEST(BassBoost, BelowOneHalfIsBitIdenticalAndFrozen) {
    dsp.setSampleRate(44100);
    ArithmeticGuard guard;
    for (float boost : {0.0f, 0.25f, 0.5f}) {
        BassBoost record{};
        std::vector<float> warm = testSignal(128, 7);
        record.set(64.0f, dsp);
        record.render(warm.data(), 128);   // leaves history and coefficients behind
        const BassBoost before = record;

        std::vector<float> buffer = testSignal(128, 99);
        const std::vector<float> input = buffer;
        record.set(boost, dsp);
        record.render(buffer.data(), 128);
        EXPECT_EQ(0, std::memcmp(buffer.data(), input.data(), buffer.size() * sizeof(float)))
            << "boost " << boost;
        EXPECT_EQ(record.enabled, 0);
        record.enabled = before.enabled;
        EXPECT_EQ(0, std::memcmp(&record, &before, sizeof(record))) << "boost " << boost;
    }
}

TEST(BassBoost, ShelfRaisesLowsAndPassesHighs) {
    EXPECT_NEAR(sineGain(127.0f, 20.0), 3.95f, 0.02f);
    EXPECT_NEAR(sineGain(127.0f, 5000.0), 1.0f, 0.005f);
    EXPECT_NEAR(sineGain(64.0f, 20.0), 1.99f, 0.02f);
}

TEST(BassBoost, BypassKeepsHistoryForTheReturn) {
    dsp.setSampleRate(44100);
    ArithmeticGuard guard;
    const std::vector<float> first = testSignal(128, 1);
    const std::vector<float> second = testSignal(128, 2);
    const std::vector<float> during = testSignal(128, 3);

    // 64, then 0 for a block, then 64 again ...
    BassBoost switched{};
    std::vector<float> a = first;
    switched.set(64.0f, dsp);
    switched.render(a.data(), 128);
    std::vector<float> b = during;
    switched.set(0.0f, dsp);
    switched.render(b.data(), 128);
    std::vector<float> c = second;
    switched.set(64.0f, dsp);
    switched.render(c.data(), 128);

    // ... continues exactly as if the bypassed block had never been there.
    BassBoost steady{};
    std::vector<float> x = first;
    steady.set(64.0f, dsp);
    steady.render(x.data(), 128);
    std::vector<float> y = second;
    steady.set(64.0f, dsp);
    steady.render(y.data(), 128);

    EXPECT_EQ(0, std::memcmp(c.data(), y.data(), c.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(b.data(), during.data(), b.size() * sizeof(float)));
}
