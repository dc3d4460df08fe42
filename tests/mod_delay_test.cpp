// Modulated delay: parameter conversion, bypass, tap positions, feedback and the LFO taps.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "synth/effects/mod_delay.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/modules/dsp.h"

namespace {

// The modules' shared context, as an engine would own it.
DspContext dsp;

float chorusLeft[2048], chorusRight[2048];
float masterLeft[32768], masterRight[32768];
ModDelay delay;

// A delay on the chorus lines (2,048) or the master lines (32,768), cleared.
ModDelay& makeDelay(bool master) {
    dsp.setSampleRate(44100);
    delay = ModDelay{};
    delay.lineLeft = master ? masterLeft : chorusLeft;
    delay.lineRight = master ? masterRight : chorusRight;
    delay.lineMask = master ? 32767 : 2047;
    delay.init();
    return delay;
}

struct Params {
    float amount = 128, feedback = 64, delayLeft = 0, delayRight = 0;
    float modRate = 0, modDepth = 0, modPhase = 64;
    void apply(ModDelay& d) const {
        const float p[7] = {amount, feedback, delayLeft, delayRight, modRate, modDepth, modPhase};
        d.set(p, dsp);
    }
};

// Runs frames through the delay in 128-frame blocks: in place on a stereo buffer (chorus),
// or from the left samples as a mono send added into a zeroed stereo buffer (master).
std::vector<float> run(ModDelay& d, const std::vector<float>& stereoInput, bool send) {
    ArithmeticGuard guard;
    const int frames = int(stereoInput.size() / 2);
    std::vector<float> out = send ? std::vector<float>(stereoInput.size(), 0.0f) : stereoInput;
    std::vector<float> mono(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) mono[size_t(n)] = stereoInput[2 * size_t(n)];
    for (int start = 0; start < frames; start += 128) {
        const int count = frames - start < 128 ? frames - start : 128;
        if (send) {
            d.renderSend(mono.data() + start, out.data() + 2 * start, count);
        } else {
            d.renderInsert(out.data() + 2 * start, count);
        }
    }
    return out;
}

std::vector<float> impulse(int frames) {
    std::vector<float> v(2 * size_t(frames), 0.0f);
    v[0] = v[1] = 1.0f;
    return v;
}

// Frames at which one side of a stereo buffer is non-zero.
std::vector<int> nonZero(const std::vector<float>& v, int side) {
    std::vector<int> at;
    for (size_t n = 0; n < v.size() / 2; ++n)
        if (v[2 * n + size_t(side)] != 0.0f) at.push_back(int(n));
    return at;
}

} // namespace

TEST(ModDelay, SetConvertsParameters) {
    struct Case {
        bool master;
        Params p;
        float wet, dry, feedback;
        int32_t left, right, depth;
        uint32_t increment, offset;
    };
    const Case cases[] = {
        {false, {0, 0, 1, 2, 128, 64, 64}, -1.0f, 0.0f, -1.0f, 8, 16, 512, 1973916u, 0u},
        {false, {127, 128, 10, 0, 0, 127, 96}, 0.984375f, 0.015625f, 1.0f, 80, 0, 1015, 1928u,
         1u << 30},
        {true, {96, 96, 1, 3, 64, 0, 0}, 0.5f, 0.5f, 0.5f, 248, 744, 0, 61685u, 1u << 31},
    };
    for (const Case& c : cases) {
        ModDelay& d = makeDelay(c.master);
        c.p.apply(d);
        EXPECT_EQ(d.wetGain, c.wet);
        EXPECT_EQ(d.dryGain, c.dry);
        EXPECT_EQ(d.feedbackGain, c.feedback);
        EXPECT_EQ(d.delaySamplesLeft, c.left);
        EXPECT_EQ(d.delaySamplesRight, c.right);
        EXPECT_EQ(d.depthSamples, c.depth);
        EXPECT_EQ(d.lfoIncrement, c.increment);
        EXPECT_EQ(d.phaseOffset, c.offset);
    }
}

TEST(ModDelay, TapWeightIsOneMinusThePhaseFraction) {
    uint32_t low = 1;
    std::vector<uint32_t> words = {0u, 0x1FFu, 0x200u, 0x80000000u, 0xFFFFFE00u, 0xFFFFFFFFu};
    for (int i = 0; i < 1000; ++i) words.push_back(low = nextRandom(low));
    for (uint32_t w : words) ASSERT_EQ(tapWeight(w), 1.0f - phaseToFraction(w)) << w;
}

TEST(ModDelay, AmountSixtyFourFreezesEverything) {
    for (bool send : {false, true}) {
        ModDelay& d = makeDelay(false);
        Params p;
        p.amount = 100;
        p.delayLeft = 3;
        p.modDepth = 40;
        p.modRate = 90;
        p.apply(d);
        std::vector<float> input(2 * 300);
        for (size_t i = 0; i < input.size(); ++i) input[i] = float(i % 17) - 8.0f;
        run(d, input, send);   // fills the lines and moves the LFO

        p.amount = 64;
        p.apply(d);
        const ModDelay before = d;
        std::vector<float> lines(chorusLeft, chorusLeft + 2048);
        const std::vector<float> out = run(d, input, send);
        if (send) {
            EXPECT_EQ(nonZero(out, 0).size() + nonZero(out, 1).size(), 0u);
        } else {
            EXPECT_EQ(0, std::memcmp(out.data(), input.data(), input.size() * sizeof(float)));
        }
        EXPECT_EQ(0, std::memcmp(&d, &before, sizeof(d)));
        EXPECT_EQ(0, std::memcmp(lines.data(), chorusLeft, sizeof(chorusLeft)));
    }
}

// Without modulation the right tap delays by its base delay and the left tap by one sample
// less; a base delay of 0 reads the far end of the ring. The send adds no dry signal.
TEST(ModDelay, TapPositionsWithoutModulation) {
    struct Case {
        bool master;
        bool send;
        float delayLeft, delayRight;
        int left, right;
    };
    const Case cases[] = {
        {false, false, 10, 10, 79, 80},
        {false, false, 2, 5, 15, 40},
        {false, false, 0, 0, 2047, 2048},
        {true, true, 3, 1, 743, 248},
        {true, true, 0, 0, 32767, 32768},
    };
    for (const Case& c : cases) {
        ModDelay& d = makeDelay(c.master);
        Params p;
        p.delayLeft = c.delayLeft;
        p.delayRight = c.delayRight;
        p.apply(d);
        const std::vector<float> out = run(d, impulse((c.left > c.right ? c.left : c.right) + 10), c.send);
        EXPECT_EQ(nonZero(out, 0), std::vector<int>{c.left}) << c.delayLeft;
        EXPECT_EQ(nonZero(out, 1), std::vector<int>{c.right}) << c.delayRight;
        EXPECT_EQ(out[2 * size_t(c.left)], 1.0f);
        EXPECT_EQ(out[2 * size_t(c.right) + 1], 1.0f);
    }
}

TEST(ModDelay, SendHasNoDryPart) {
    ModDelay& d = makeDelay(true);
    Params p;
    p.amount = 96;   // wet 0.5, dry 0.5
    p.delayLeft = p.delayRight = 1;
    p.apply(d);
    const std::vector<float> out = run(d, impulse(300), true);
    EXPECT_EQ(nonZero(out, 0), std::vector<int>{247});
    EXPECT_EQ(nonZero(out, 1), std::vector<int>{248});
    EXPECT_EQ(out[2 * 247], 0.5f);
}

TEST(ModDelay, FullFeedbackDoesNotDecay) {
    ModDelay& d = makeDelay(false);
    Params p;
    p.feedback = 128;
    p.delayRight = 10;
    p.apply(d);
    const std::vector<float> out = run(d, impulse(80 * 20 + 1), false);
    std::vector<int> expected;
    for (int k = 1; k <= 20; ++k) expected.push_back(80 * k);
    EXPECT_EQ(nonZero(out, 1), expected);
    for (int k : expected) EXPECT_EQ(out[2 * size_t(k) + 1], 1.0f) << k;
}

// A ramp delayed by D reads back as n - D, so the output shows each tap's delay over time.
TEST(ModDelay, PhaseSetsTheRelativeMotionOfTheTaps) {
    struct Case {
        float modPhase;
        bool opposite;
    };
    for (const Case& c : {Case{0, true}, Case{128, true}, Case{64, false}}) {
        ModDelay& d = makeDelay(false);
        Params p;
        p.delayLeft = p.delayRight = 64;
        p.modDepth = 64;
        p.modRate = 127;
        p.modPhase = c.modPhase;
        p.apply(d);
        const int frames = 6000;
        std::vector<float> ramp(2 * size_t(frames));
        for (int n = 0; n < frames; ++n) ramp[2 * size_t(n)] = ramp[2 * size_t(n) + 1] = float(n);
        const std::vector<float> out = run(d, ramp, false);

        float lowLeft = 1e9f, highLeft = -1e9f, lowPair = 1e9f, highPair = -1e9f;
        for (int n = 1200; n < frames; ++n) {
            const float left = float(n) - out[2 * size_t(n)];
            const float right = float(n) - out[2 * size_t(n) + 1];
            const float pair = c.opposite ? left + right : right - left;
            lowLeft = left < lowLeft ? left : lowLeft;
            highLeft = left > highLeft ? left : highLeft;
            lowPair = pair < lowPair ? pair : lowPair;
            highPair = pair > highPair ? pair : highPair;
        }
        EXPECT_GT(highLeft - lowLeft, 500.0f) << c.modPhase;   // the taps do move
        EXPECT_LT(highPair - lowPair, 2.0f) << c.modPhase;     // ... in the expected relation
    }
}

// The delay at every vector level against the scalar loop, bit for bit in the output, the
// lines and the record, for the chorus and the master lines, the parameters' extremes (taps
// from one sample behind to the whole line, full feedback both ways, the fastest and deepest
// LFO), changes of setting between blocks and blocks of 1, 7, 128 and 279 frames.
TEST(ModDelay, VectorLanesMatchScalar) {
    struct Case {
        bool master;
        Params first, second;   // the second from the middle of the signal on
    };
    auto with = [](float amount, float feedback, float left, float right, float rate, float depth, float phase) {
        Params p;
        p.amount = amount;
        p.feedback = feedback;
        p.delayLeft = left;
        p.delayRight = right;
        p.modRate = rate;
        p.modDepth = depth;
        p.modPhase = phase;
        return p;
    };
    const Case cases[] = {
        {false, with(96, 70, 20, 24, 60, 40, 96), with(96, 70, 20, 24, 60, 40, 96)},
        {false, with(128, 128, 128, 128, 128, 128, 128), with(0, 0, 1, 2, 128, 128, 0)},
        {false, with(90, 0, 40, 0, 0, 0, 0), with(90, 0, 40, 3, 0, 0, 0)},
        {false, with(0, 0, 0, 0, 0, 0, 64), with(100, 127, 2, 1, 100, 3, 64)},
        {false, with(110, 20, 2, 2, 128, 0, 64), with(110, 20, 128, 128, 0, 128, 0)},
        {false, with(100, 127, 0, 0, 50, 0, 64), with(30, 1, 0.125f, 0, 50, 0, 64)},
        {true, with(100, 80, 62, 66, 0, 0, 64), with(100, 80, 62, 66, 90, 50, 20)},
        {true, with(128, 0, 128, 128, 128, 128, 128), with(1, 128, 0, 0, 128, 128, 0)},
        {true, with(70, 128, 0, 1, 10, 128, 64), with(128, 64, 128, 0, 128, 0, 64)},
        {true, with(128, 0, 0.004f, 0, 0, 0, 64), with(128, 128, 0.004f, 0.004f, 100, 0, 64)},
    };
    const int frames = 3000;
    std::vector<float> input(2 * size_t(frames));
    uint32_t state = 11;
    for (size_t i = 0; i < input.size(); ++i) {
        state = nextRandom(state);
        input[i] = (i / 2) % 1000 < 300 ? 0.0f : float(int32_t(state)) * (3.0f / 2147483648.0f);
    }
    std::vector<float> mono(size_t(frames), 0.0f);
    for (int n = 0; n < frames; ++n) mono[size_t(n)] = input[2 * size_t(n)];
    static float lanesLeft[32768], lanesRight[32768];
    ArithmeticGuard guard;
    for (const Case& c : cases)
        for (int block : {1, 7, 128, 279})
            for (int32_t level = 1; level <= bestSimdLevel(); ++level) {
                ModDelay& reference = makeDelay(c.master);
                c.first.apply(reference);
                ModDelay lanes = reference;
                lanes.lineLeft = lanesLeft;
                lanes.lineRight = lanesRight;
                lanes.init();
                std::vector<float> want = c.master ? std::vector<float>(input.size(), 0.25f) : input;
                std::vector<float> got = want;
                for (int start = 0; start < frames; start += block) {
                    if (start >= frames / 2 && start - block < frames / 2) {
                        c.second.apply(reference);
                        c.second.apply(lanes);
                    }
                    const int count = frames - start < block ? frames - start : block;
                    if (c.master) {
                        reference.renderSend(mono.data() + start, want.data() + 2 * start, count);
                        lanes.renderSend(mono.data() + start, got.data() + 2 * start, count, level);
                    } else {
                        reference.renderInsert(want.data() + 2 * start, count);
                        lanes.renderInsert(got.data() + 2 * start, count, level);
                    }
                }
                const std::string where = std::to_string(int(&c - cases)) + " block " + std::to_string(block) +
                                          " level " + std::to_string(level);
                ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof(float) * want.size()), 0) << where;
                const size_t line = size_t(reference.lineMask) + 1;
                ASSERT_EQ(std::memcmp(reference.lineLeft, lanes.lineLeft, sizeof(float) * line), 0) << where;
                ASSERT_EQ(std::memcmp(reference.lineRight, lanes.lineRight, sizeof(float) * line), 0) << where;
                lanes.lineLeft = reference.lineLeft;
                lanes.lineRight = reference.lineRight;
                // Every field up to the last; the record may end in padding.
                ASSERT_EQ(std::memcmp(&reference, &lanes, offsetof(ModDelay, wetGain) + sizeof(float)), 0) << where;
            }
}

