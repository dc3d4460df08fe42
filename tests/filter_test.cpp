// State-variable filter: coefficients, responses, the copy modes and interleaved use.
#include "synth/modules/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "synth/lanes/filter_lanes.h"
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

// Two lane sets at every instruction set this processor runs give the samples and states of
// rendering first's filters in turn and then second's, in the voices' layouts: one filter in
// place ('0'), serial pairs ('s'; 'b' with the first filter off), parallel pairs with the
// replacing filter in the first set ('p') or in the second ('q'), also where the vectors
// are too many to run together. Frame lengths reach the kernels' blocks, their tails and
// frames shorter than one vector.
TEST_F(FilterTest, LaneSetsMatchFiltersInTurnAtEveryLevel) {
    const char* const layouts[] = {"0", "s", "q", "p", "b", "0s0q", "pppp", "00000s", "bp0",
                                   "0spq0spq0spq0spq0spq0spq0spq0spq",
                                   "0000000000000000000000000000000p00000000000000000s"};
    for (const char* layout : layouts) {
        const int voices = int(std::strlen(layout));
        struct Lane {
            int set, source, destination;   // buffers 0..voices-1 the voices', then their second ones
        };
        std::vector<Lane> lanes;
        std::vector<Filter> filters;
        for (int v = 0; v < voices; ++v) {
            const int own = v, other = voices + v;
            const float mode1 = float(1 + v % 5), mode2 = float(1 + (v * 3 + 2) % 5);
            auto add = [&](int set, float mode, int from, int to) {
                lanes.push_back({set, from, to});
                filters.push_back(makeFilter(mode, 40.0f + float(3 * (v % 16)), 20.0f + float(5 * (v % 16))));
            };
            switch (layout[v]) {
            case '0': add(0, mode1, own, own); break;
            case 's': add(0, mode1, own, own); add(1, mode2, own, own); break;
            case 'b': add(1, mode2, own, own); break;
            case 'p': add(0, mode2, own, other); add(0, mode1, own, own); break;
            default: add(0, mode2, own, other); add(1, mode1, own, own); break;
            }
        }
        for (const int count : {1, 3, 4, 7, 8, 9, 17, 128, 133}) {
            std::vector<std::vector<float>> signals;
            for (int b = 0; b < 2 * voices; ++b) {
                std::vector<float> x = testSignal(count + b + 3);
                signals.emplace_back(x.begin() + b, x.end());
            }
            std::vector<Filter> inTurn = filters;
            std::vector<std::vector<float>> expected = signals;
            int offset = 0;
            for (const int frame : {count, 3}) {
                for (int set = 0; set < 2; ++set)
                    for (size_t k = 0; k < lanes.size(); ++k)
                        if (lanes[k].set == set)
                            inTurn[k].render(expected[size_t(lanes[k].source)].data() + offset,
                                             expected[size_t(lanes[k].destination)].data() + offset, frame);
                offset += frame;
            }
            for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
                std::vector<Filter> laned = filters;
                std::vector<std::vector<float>> actual = signals;
                offset = 0;
                for (const int frame : {count, 3}) {
                    FilterLaneSet sets[2];
                    sets[0].clear();
                    sets[1].clear();
                    for (size_t k = 0; k < lanes.size(); ++k)
                        sets[lanes[k].set].add(laned[k], actual[size_t(lanes[k].source)].data() + offset,
                                               actual[size_t(lanes[k].destination)].data() + offset);
                    renderFilterLaneSets(sets[0], sets[1], frame, level);
                    offset += frame;
                }
                const std::string what =
                    std::string(layout) + " count " + std::to_string(count) + " level " + std::to_string(level);
                ASSERT_EQ(actual, expected) << what;
                for (size_t k = 0; k < lanes.size(); ++k) {
                    EXPECT_EQ(laned[k].low, inTurn[k].low) << what << " lane " << k;
                    EXPECT_EQ(laned[k].band, inTurn[k].band) << what << " lane " << k;
                }
            }
        }
    }
}
