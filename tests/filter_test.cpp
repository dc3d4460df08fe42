// State-variable filter: coefficients, responses, the copy modes and interleaved use.
#include "synth/modules/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "synth/modules/dsp.h"

namespace {

// The modules' shared context, as an engine would own it.
DspContext dsp;

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { dsp.setSampleRate(44100); }
    ArithmeticGuard guard;
};

Filter makeFilter(float mode, float cutoff, float resonance) {
    Filter filter{};
    filter.init();
    const float params[3] = {mode, cutoff, resonance};
    filter.set(params, dsp);
    return filter;
}

std::vector<float> testSignal(int count, int stride = 1) {
    std::vector<float> x(size_t(count * stride));
    uint32_t state = 1;
    for (float& v : x) {
        state = nextRandom(state);
        v = float(int32_t(state)) * 4.656613e-10f;
    }
    return x;
}

TEST_F(FilterTest, Coefficients) {
    struct Case {
        float cutoff, resonance;
        float frequency, damping;
    };
    const Case cases[] = {
        {0, 0, 1.0f / 1024.0f, 1.0f}, {127, 64, 0.94729f, 0.5f}, {128, 127, 1.0f, 1.0f / 128.0f},
        {64, 128, 0.03125f, 0.0f},
    };
    for (const Case& c : cases) {
        Filter filter = makeFilter(1, c.cutoff, c.resonance);
        EXPECT_NEAR(filter.frequency, c.frequency, 1e-5f) << c.cutoff;
        EXPECT_EQ(filter.damping, c.damping) << c.resonance;
    }
    dsp.setSampleRate(22050);   // the cutoff scales with the rate
    EXPECT_EQ(makeFilter(1, 0, 0).frequency, 2.0f / 1024.0f);
}

// A constant input settles to low = x, band = high = 0.
TEST_F(FilterTest, ConstantInputSettles) {
    struct Case {
        float mode;
        float expected;
    };
    const Case cases[] = {{1, 0.6f}, {2, 0.0f}, {3, 0.0f}, {4, 0.6f}, {5, 0.6f}};
    for (const Case& c : cases) {
        Filter filter = makeFilter(c.mode, 80, 40);
        std::vector<float> x(4000, 0.6f);
        filter.render(x.data(), x.data(), 4000);
        EXPECT_NEAR(x.back(), c.expected, 1e-5f) << c.mode;
        EXPECT_NEAR(filter.low, 0.6f, 1e-5f);
        EXPECT_NEAR(filter.band, 0.0f, 1e-5f);
    }
}

// The responses share one state: high + band + low equals the input after two updates.
TEST_F(FilterTest, ResponsesAndModeNumbers) {
    const std::vector<float> x = testSignal(300);
    std::vector<float> out[6];
    for (int mode = 1; mode <= 5; ++mode) {
        Filter filter = makeFilter(float(mode), 70, 90);
        out[mode].resize(x.size());
        filter.render(x.data(), out[mode].data(), int(x.size()));
    }
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(out[4][i], out[3][i] + out[1][i], 1e-6f);
        ASSERT_NEAR(out[5][i], out[3][i] + out[2][i] + out[1][i], 1e-6f);
    }
    Filter thirteen = makeFilter(13, 70, 90);
    std::vector<float> y(x.size());
    thirteen.render(x.data(), y.data(), int(x.size()));
    EXPECT_EQ(y, out[5]);
}

TEST_F(FilterTest, OffModesCopyOrLeaveInPlace) {
    for (float mode : {0.0f, 6.0f, 7.0f, 8.0f}) {
        Filter filter = makeFilter(mode, 70, 90);
        filter.low = 0.25f;
        std::vector<float> x = testSignal(64);
        const std::vector<float> original = x;
        filter.render(x.data(), x.data(), 64);
        EXPECT_EQ(x, original) << mode;
        std::vector<float> y(64, 9.0f);
        filter.render(x.data(), y.data(), 64);
        EXPECT_EQ(y, original) << mode;
        EXPECT_EQ(filter.low, 0.25f);
        EXPECT_EQ(filter.band, 0.0f);
    }
}

// Splitting a block, and running two stride-2 filters over an interleaved buffer, give the
// same samples as mono filters over whole blocks.
TEST_F(FilterTest, SplitBlocksAndStride) {
    const int count = 200;
    const std::vector<float> stereo = testSignal(count, 2);
    std::vector<float> left(count), right(count);
    for (int i = 0; i < count; ++i) {
        left[size_t(i)] = stereo[size_t(2 * i)];
        right[size_t(i)] = stereo[size_t(2 * i + 1)];
    }
    Filter monoLeft = makeFilter(1, 90, 100), monoRight = makeFilter(3, 60, 20);
    Filter sideLeft = monoLeft, sideRight = monoRight;
    monoLeft.render(left.data(), left.data(), count);
    monoRight.render(right.data(), right.data(), count);

    std::vector<float> interleaved = stereo;
    sideLeft.stride = sideRight.stride = 2;
    sideLeft.render(interleaved.data(), interleaved.data(), 73);
    sideLeft.render(interleaved.data() + 146, interleaved.data() + 146, count - 73);
    sideRight.render(interleaved.data() + 1, interleaved.data() + 1, count);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(interleaved[size_t(2 * i)], left[size_t(i)]) << i;
        ASSERT_EQ(interleaved[size_t(2 * i + 1)], right[size_t(i)]) << i;
    }
}

// The fused pair gives the sequential renders' samples and states in the layouts the voice
// uses (separate buffers, serial in place, parallel from one source) for every pair of
// modes, including a filter that only copies.
TEST_F(FilterTest, PairMatchesSequentialRenders) {
    const int count = 150;
    const std::vector<float> signalA = testSignal(count), signalB = testSignal(count + 7);
    enum Layout { separate, serial, parallel };
    for (Layout layout : {separate, serial, parallel}) {
        for (float modeA : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
            for (float modeB : {0.0f, 1.0f, 3.0f, 5.0f}) {
                Filter a = makeFilter(modeA, 80, 110), b = makeFilter(modeB, 50, 30);
                Filter pairA = a, pairB = b;
                std::vector<float> x = signalA, y(signalB.begin() + 7, signalB.end()), z(count);
                std::vector<float> px = x, py = y, pz = z;
                if (layout == separate) {
                    a.render(x.data(), x.data(), count);
                    b.render(y.data(), y.data(), count);
                    renderFilterPair(pairA, px.data(), px.data(), pairB, py.data(), py.data(), count);
                } else if (layout == serial) {
                    a.render(x.data(), x.data(), count);
                    b.render(x.data(), x.data(), count);
                    renderFilterPair(pairA, px.data(), px.data(), pairB, px.data(), px.data(), count);
                } else {
                    a.render(x.data(), z.data(), count);
                    b.render(x.data(), x.data(), count);
                    renderFilterPair(pairA, px.data(), pz.data(), pairB, px.data(), px.data(), count);
                }
                const std::string what = "layout " + std::to_string(int(layout)) + " modes " +
                                         std::to_string(modeA) + " " + std::to_string(modeB);
                EXPECT_EQ(px, x) << what;
                EXPECT_EQ(py, y) << what;
                EXPECT_EQ(pz, z) << what;
                EXPECT_EQ(pairA.low, a.low) << what;
                EXPECT_EQ(pairA.band, a.band) << what;
                EXPECT_EQ(pairB.low, b.low) << what;
                EXPECT_EQ(pairB.band, b.band) << what;
            }
        }
    }
}

// Both sides of interleaved stereo in one loop give the bits of one side after the other,
// in place and not, for every mode and when the sides' modes differ (states apart).
TEST_F(FilterTest, SidesMatchOneSideAfterTheOther) {
    const int frames = 131;
    const std::vector<float> signal = testSignal(frames, 2);
    for (float modeLeft : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) {
        for (float modeRight : {modeLeft, 2.0f}) {
            for (bool inPlace : {true, false}) {
                Filter left = makeFilter(modeLeft, 90, 100), right = makeFilter(modeRight, 90, 100);
                right.low = 0.25f;   // the sides' states differ
                Filter sidesLeft = left, sidesRight = right;
                std::vector<float> x = signal, y(2 * frames, 0.5f), px = signal, py = y;
                float* out = inPlace ? x.data() : y.data();
                float* sidesOut = inPlace ? px.data() : py.data();
                left.stride = right.stride = 2;
                left.render(x.data(), out, frames);
                right.render(x.data() + 1, out + 1, frames);
                renderFilterSides(sidesLeft, sidesRight, px.data(), sidesOut, frames);
                const std::string what = "modes " + std::to_string(modeLeft) + " " + std::to_string(modeRight) +
                                         (inPlace ? " in place" : "");
                EXPECT_EQ(std::memcmp(px.data(), x.data(), sizeof(float) * x.size()), 0) << what;
                EXPECT_EQ(std::memcmp(py.data(), y.data(), sizeof(float) * y.size()), 0) << what;
                EXPECT_EQ(std::memcmp(&sidesLeft, &left, sizeof left), 0) << what;
                EXPECT_EQ(std::memcmp(&sidesRight, &right, sizeof right), 0) << what;
            }
        }
    }
}

} // namespace
