// Distortion unit: overdrive, clipper, bit crusher, decimator and filter modes, mono and
// interleaved stereo.
#include "synth/modules/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "synth/lanes/filter_lanes.h"
#include "synth/modules/dsp.h"

namespace {

// The modules' shared context, as an engine would own it.
DspContext dsp;

class DistortionTest : public ::testing::Test {
protected:
    void SetUp() override { dsp.setSampleRate(44100); }
    ArithmeticGuard guard;
};

// mode, inputGain, param1, param2
Distortion makeDistortion(float mode, float inputGain, float param1, float param2) {
    Distortion dist{};
    dist.init();
    const float params[4] = {mode, inputGain, param1, param2};
    dist.set(params, dsp);
    return dist;
}

float processOne(Distortion& dist, float s) {
    float out;
    dist.render(&s, &out, 1);
    return out;
}

std::vector<float> testSignal(int count) {
    std::vector<float> x(static_cast<size_t>(count));
    uint32_t state = 3;
    for (float& v : x) {
        state = nextRandom(state);
        v = float(int32_t(state)) * 6.0e-10f;   // about +-1.3
    }
    return x;
}

TEST_F(DistortionTest, InputGain) {
    struct Case {
        float inputGain, gain;
    };
    const Case cases[] = {{0, 0.25f}, {32, 1.0f}, {127, 61.287f}, {128, 64.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(makeDistortion(1, c.inputGain, 128, 64).gain, c.gain, 1e-5f * c.gain);
}

TEST_F(DistortionTest, Overdrive) {
    Distortion dist = makeDistortion(1, 32, 128, 64);
    EXPECT_NEAR(processOne(dist, 1.0f), 0.999995f, 1e-6f);
    EXPECT_NEAR(processOne(dist, -1.0f), -0.999995f, 1e-6f);
    // Monotonic towards (pi/2) / atan(gain) * param1 / 128 for large inputs.
    dist = makeDistortion(1, 80, 100, 64);
    const double limit = (M_PI / 2) / std::atan(double(dist.gain)) * 100.0 / 128.0;
    float previous = processOne(dist, 0.0f);
    for (float s = 0.001f; s < 1e6f; s *= 1.05f) {
        const float y = processOne(dist, s);
        ASSERT_GE(y, previous) << s;
        ASSERT_LE(y, limit * 1.000001) << s;
        previous = y;
    }
    EXPECT_NEAR(previous, limit, 1e-5);
    // The bias shifts the curve: param2 96 is +0.5 before the gain.
    Distortion biased = makeDistortion(1, 32, 128, 96);
    EXPECT_EQ(processOne(biased, 0.5f), processOne(dist = makeDistortion(1, 32, 128, 64), 1.0f));
}

TEST_F(DistortionTest, Clip) {
    Distortion dist = makeDistortion(2, 32, 64, 64);
    struct Case {
        float in, out;
    };
    const Case cases[] = {{0.5f, 0.25f}, {-0.75f, -0.375f}, {1.0f, 0.5f}, {3.0f, 0.5f}, {-3.0f, -0.5f}};
    for (const Case& c : cases) EXPECT_EQ(processOne(dist, c.in), c.out) << c.in;
}

TEST_F(DistortionTest, Bitcrusher) {
    Distortion dist = makeDistortion(3, 32, 0, 0);
    struct Case {
        float in, out;
    };
    const Case cases[] = {
        {0.5f, 0.5f}, {1.0f, 32767.0f / 32768.0f}, {-1.0f, -32767.0f / 32768.0f}, {4.0f, 32767.0f / 32768.0f},
        {0.25f / 32768.0f, 0.0f}, {0.75f / 32768.0f, 1.0f / 32768.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(processOne(dist, c.in), c.out) << c.in;

    // Coarseness 127 leaves three levels.
    dist = makeDistortion(3, 32, 127, 0);
    EXPECT_EQ(dist.crush, 32513);
    std::set<float> levels;
    for (float s = -1.0f; s <= 1.0f; s += 0.001f) levels.insert(processOne(dist, s));
    EXPECT_EQ(levels, (std::set<float>{-32513.0f / 32768.0f, 0.0f, 32513.0f / 32768.0f}));

    // Each bit b of param2 flips bit b + 9 of the sample.
    struct FlipCase {
        float param2, in;
        int32_t sample;
    };
    const FlipCase flips[] = {{1, 0.0f, 512}, {3, 0.0f, 1536}, {1, 0.5f, 16384 ^ 512}, {64, -1.0f, -32767 ^ (64 << 9)}};
    for (const FlipCase& f : flips) {
        dist = makeDistortion(3, 32, 0, f.param2);
        EXPECT_EQ(processOne(dist, f.in), float(f.sample) / 32768.0f) << f.param2 << " " << f.in;
    }
    // A huge input wraps in the integer product instead of misbehaving.
    dist = makeDistortion(3, 127, 64, 0);
    const float wrapped = processOne(dist, 1e9f);
    EXPECT_LE(std::fabs(wrapped), 32767.0f / 32768.0f);
    // The product wraps modulo 2^32 before the limits apply: where it passes 2^31 a positive
    // input comes out at the negative limit, where saturating would give the positive one.
    struct WrapCase {
        float in, inputGain, param1;
        int32_t sample;
    };
    const WrapCase wraps[] = {{1100.0f, 128, 127, -32767}, {-1100.0f, 128, 127, 32767}, {10.0f, 128, 127, 32767}};
    for (const WrapCase& w : wraps) {
        dist = makeDistortion(3, w.inputGain, w.param1, 0);
        EXPECT_EQ(processOne(dist, w.in), float(w.sample) / 32768.0f) << w.in;
    }
}

TEST_F(DistortionTest, Decimator) {
    // The clock runs at expRange10(param1 / 128) of the sample rate, unscaled by rateScale.
    dsp.setSampleRate(22050);
    Distortion dist = makeDistortion(4, 32, 115.2f, 0);
    EXPECT_NEAR(double(dist.holdInc) / 4294967296.0, 0.5, 1e-6);
    // At half the sample rate every second sample is taken, the first right at the wrap.
    dist.holdInc = 0x80000000u;
    const float in[6] = {1, 2, 3, 4, 5, 6};
    float out[6];
    dist.render(in, out, 6);
    const float expected[6] = {0, 2, 2, 4, 4, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;

    // param1 128: the clock stands still and the last value is held for ever.
    const float stop[4] = {4, 0, 128, 0};
    dist.set(stop, dsp);
    EXPECT_EQ(dist.holdInc, 0u);
    dist.render(in, out, 6);
    for (float v : out) EXPECT_EQ(v, 6.0f);
}

TEST_F(DistortionTest, InputGainIgnoredByDecimatorAndFilters) {
    const std::vector<float> x = testSignal(256);
    for (float mode : {4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f}) {
        Distortion quiet = makeDistortion(mode, 0, 90, 70), loud = makeDistortion(mode, 127, 90, 70);
        std::vector<float> a(x.size()), b(x.size());
        quiet.render(x.data(), a.data(), int(x.size()));
        loud.render(x.data(), b.data(), int(x.size()));
        EXPECT_EQ(a, b) << mode;
    }
}

// Filter modes map onto the filter's modes 1..5; mono use touches only filterLeft.
TEST_F(DistortionTest, FilterModesMono) {
    const std::vector<float> x = testSignal(200);
    for (int mode = 5; mode <= 9; ++mode) {
        Distortion dist = makeDistortion(float(mode), 32, 90, 70);
        Filter reference{};
        reference.init();
        const float params[3] = {float(mode - 4), 90, 70};
        reference.set(params, dsp);
        std::vector<float> a = x, b = x;
        dist.render(a.data(), a.data(), int(a.size()));
        reference.render(b.data(), b.data(), int(b.size()));
        EXPECT_EQ(a, b) << mode;
        EXPECT_EQ(dist.filterRight.low, 0.0f);
        EXPECT_EQ(dist.filterRight.band, 0.0f);
        EXPECT_EQ(dist.filterRight.stride, 1);
    }
}

// Stereo: the memoryless modes treat every float alike, the decimator runs one clock for both
// sides, and the filter modes equal two mono filters on the separated sides.
TEST_F(DistortionTest, Stereo) {
    const int frames = 150;
    const std::vector<float> stereo = testSignal(2 * frames);
    std::vector<float> left(frames), right(frames);
    for (int i = 0; i < frames; ++i) {
        left[size_t(i)] = stereo[size_t(2 * i)];
        right[size_t(i)] = stereo[size_t(2 * i + 1)];
    }
    const float modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20};
    for (float mode : modes) {
        Distortion stereoUnit = makeDistortion(mode, 40, 100, 50);
        Distortion monoLeft = stereoUnit, monoRight = stereoUnit;
        std::vector<float> out = stereo;
        stereoUnit.renderStereo(out.data(), out.data(), 61);
        stereoUnit.renderStereo(out.data() + 122, out.data() + 122, frames - 61);
        std::vector<float> expected(stereo.size());
        if (mode >= 4 && mode <= 9) {
            // The decimator's shared clock and held values start alike on both sides.
            std::vector<float> a = left, b = right;
            monoLeft.render(a.data(), a.data(), frames);
            monoRight.render(b.data(), b.data(), frames);
            for (int i = 0; i < frames; ++i) {
                expected[size_t(2 * i)] = a[size_t(i)];
                expected[size_t(2 * i + 1)] = b[size_t(i)];
            }
            if (mode >= 5) {
                EXPECT_EQ(stereoUnit.filterLeft.stride, 2);
                EXPECT_EQ(stereoUnit.filterRight.stride, 2);
            }
        } else {
            monoLeft.render(stereo.data(), expected.data(), 2 * frames);
        }
        EXPECT_EQ(out, expected) << mode;
    }
}

TEST_F(DistortionTest, OffAndUndefinedModesPassThrough) {
    const std::vector<float> x = testSignal(64);
    for (float mode : {0.0f, 10.0f, 17.0f, 128.0f}) {
        Distortion dist = makeDistortion(mode, 100, 100, 100);
        std::vector<float> inPlace = x, copied(x.size(), 0.0f);
        dist.render(inPlace.data(), inPlace.data(), int(x.size()));
        dist.render(x.data(), copied.data(), int(x.size()));
        EXPECT_EQ(inPlace, x) << mode;
        EXPECT_EQ(copied, x) << mode;
    }
}

// A signal for the vector paths: noise that saturates every curve, silence, both zeros, the
// smallest and largest floats, infinities and NaNs of both signs.
std::vector<float> edgeSignal(int count) {
    std::vector<float> x = testSignal(count);
    const float specials[] = {0.0f, -0.0f, 1e-45f, -1e-45f, 1.17549435e-38f, 3.4e38f, -3.4e38f,
                              INFINITY, -INFINITY, NAN, -NAN, 1.0f, -1.0f, 0.99999994f, 1e-20f};
    for (size_t i = 0; i < x.size(); ++i) {
        if (i % 17 == 3) x[i] = specials[(i / 17) % (sizeof specials / sizeof specials[0])];
        if (i % 5 == 1) x[i] *= 40.0f;
    }
    return x;
}

// Every vector level against the scalar code, mono and stereo, bit for bit, for the modes at
// their parameter extremes and blocks of 1, 7, 128 and 279 samples.
TEST_F(DistortionTest, VectorLanesMatchScalar) {
    struct Case {
        float mode, inputGain, param1, param2;
    };
    const Case cases[] = {
        {1, 0, 128, 64},   {1, 32, 128, 0},  {1, 128, 64, 128}, {1, 96, 0, 64},   {2, 0, 128, 64},
        {2, 128, 128, 0},  {2, 64, 1, 128},  {3, 0, 0, 0},      {3, 128, 128, 128}, {3, 60, 17, 90},
        {3, 32, 128, 255}, {0, 64, 64, 64},  {4, 64, 100, 0},   {6, 64, 100, 40},  {12, 64, 64, 64},
    };
    const int frames = 1200;
    const std::vector<float> x = edgeSignal(2 * frames);
    for (const Case& c : cases)
        for (int block : {1, 7, 128, 279})
            for (int32_t level = 1; level <= bestSimdLevel(); ++level)
                for (bool stereo : {false, true}) {
                    Distortion reference = makeDistortion(c.mode, c.inputGain, c.param1, c.param2);
                    Distortion lanes = reference;
                    std::vector<float> want(x.size()), got = x;
                    const int units = stereo ? frames : 2 * frames;
                    const int width = stereo ? 2 : 1;
                    for (int start = 0; start < units; start += block) {
                        const int count = units - start < block ? units - start : block;
                        const float* from = x.data() + width * start;
                        float* to = got.data() + width * start;
                        if (stereo) {
                            reference.renderStereo(from, want.data() + 2 * start, count);
                            lanes.renderStereo(to, to, count, level);
                        } else {
                            reference.render(from, want.data() + start, count);
                            lanes.render(to, to, count, level);
                        }
                    }
                    ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof(float) * want.size()), 0)
                        << c.mode << " " << c.inputGain << " " << c.param1 << " " << c.param2 << " block "
                        << block << " level " << level << " stereo " << stereo;
                    ASSERT_EQ(std::memcmp(&reference, &lanes, sizeof(Distortion)), 0) << c.mode;
                }
}

// The remembered arctangent gives the scale of a fresh computation whatever came before.
TEST_F(DistortionTest, OverdriveScaleIndependentOfHistory) {
    const float gains[] = {0, 31, 32, 128, 32};
    Distortion chained{};
    chained.init();
    for (float g : gains) {
        const float params[4] = {1, g, 100, 64};
        chained.set(params, dsp);
        EXPECT_EQ(floatBits(chained.outScale), floatBits(makeDistortion(1, g, 100, 64).outScale)) << g;
        const float clip[4] = {2, g + 1.0f, 100, 64};   // another mode and gain in between
        chained.set(clip, dsp);
    }
}

} // namespace
