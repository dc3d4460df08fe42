// Oscillator: pitch conversion, the exact-mean waveforms against numerical integration,
// sine and FM, noise, ring modulation, mode handling and the vector kernels.
#include "synth/modules/oscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/oscillator_lanes.h"
#include "synth/modules/dsp.h"

namespace {

// The modules' shared context, as an engine would own it.
DspContext dsp;

class OscillatorTest : public ::testing::Test {
protected:
    void SetUp() override { dsp.setSampleRate(44100); }
    ArithmeticGuard guard;
};

// mode, ringMod, transpose, detune, color, volume
Oscillator makeOscillator(float mode, float color, float note = 60.0f, float volume = 128.0f,
                          float ringMod = 0.0f) {
    Oscillator osc{};
    osc.init(dsp.nextNoiseSeed());
    osc.note = note;
    const float params[6] = {mode, ringMod, 64.0f, 64.0f, color, volume};
    osc.set(params, dsp);
    return osc;
}

// Mean of the ideal waveform over the cyclic interval [phi - d, phi]: the interval is cut at
// the cycle starts and at the colour points, and each smooth piece integrated by the midpoint
// rule.
double idealMean(bool pulse, double g, double c, double phi, double d) {
    auto w = [&](double t) {
        t -= std::floor(t);
        if (pulse) return t < c ? g : -g;
        return t < c ? g * (2.0 * t / c - 1.0) : g * (1.0 - 2.0 * (t - c) / (1.0 - c));
    };
    const double begin = phi - d;
    std::vector<double> cuts = {begin};
    for (double k = std::floor(begin); k <= phi; k += 1.0)
        for (double point : {k, k + c})
            if (point > begin && point < phi) cuts.push_back(point);
    cuts.push_back(phi);
    std::sort(cuts.begin(), cuts.end());
    const int steps = 64;
    double sum = 0.0;
    for (size_t p = 0; p + 1 < cuts.size(); ++p) {
        const double width = cuts[p + 1] - cuts[p];
        for (int k = 0; k < steps; ++k) sum += w(cuts[p] + width * (k + 0.5) / steps) * width / steps;
    }
    return sum / d;
}

TEST_F(OscillatorTest, PitchConversion) {
    Oscillator osc = makeOscillator(1, 64);
    EXPECT_EQ(osc.phaseInc, 12740060);
    // 2^32 / phaseInc samples per cycle: 130.81 Hz.
    EXPECT_NEAR(44100.0 * osc.phaseInc / 4294967296.0, 130.8128, 1e-3);

    const float detuneDown[6] = {1, 0, 64, 0, 64, 128};
    osc.set(detuneDown, dsp);
    EXPECT_NEAR(double(osc.phaseInc) / 12740060.0, std::pow(2.0, -0.5 / 12.0), 1e-7);

    // An octave up doubles the increment; about 88.8 semitones up reaches half a cycle per
    // sample, which the conversion turns into 0x80000000.
    osc.note = 72.0f;
    osc.setPitch(dsp);
    EXPECT_NEAR(double(osc.phaseInc) / 12740060.0, 2.0 * std::pow(2.0, -0.5 / 12.0), 1e-7);
    osc = makeOscillator(2, 64, 60.0f + 89.0f);
    EXPECT_EQ(uint32_t(osc.phaseInc), 0x80000000u);
    float buffer[4] = {};
    osc.render(buffer, 4);
    EXPECT_EQ(osc.phase, 0u);   // four half cycles
}

// Every row of the closed form against the numerically integrated ideal waveform, for both
// shapes, colours from an empty first segment to an almost empty second one, and increments
// from a low note up to half a cycle per sample.
TEST_F(OscillatorTest, ExactMeanMatchesIdealWaveform) {
    const float colors[] = {0.0f, 1.0f, 20.0f, 64.0f, 100.0f, 127.0f};
    const uint32_t increments[] = {3000000u, 12740060u, 300000000u, 1500000000u, 0x80000000u};
    int rowsSeen[2][8] = {};
    for (int shape = 0; shape < 2; ++shape) {
        const bool pulse = shape == 1;
        for (float color : colors) {
            for (uint32_t inc : increments) {
                Oscillator osc = makeOscillator(pulse ? 2 : 1, color, 60.0f, 100.0f);
                osc.phaseInc = int32_t(inc);
                osc.phase = 0x12345678u;
                const double g = double(osc.gain);
                const double c = double(phaseToFraction(osc.colorPhase));
                const double d = double(phaseToFraction(inc));
                // Low-pitched cases need many samples to meet their wrap.
                const int count = inc < 20000000u ? 2000 : 300;
                std::vector<float> buffer(count, 0.0f);
                const uint32_t startPhase = osc.phase;
                osc.render(buffer.data(), count);
                // Float cancellation in the crossing rows grows like 1/d.
                const double tolerance = 1e-6 * g + 1e-7 / d;
                uint32_t phase = startPhase;
                for (int i = 0; i < count; ++i, phase += inc) {
                    const int row = (uint32_t(phase - inc < osc.colorPhase) << 2) |
                                    (uint32_t(phase < inc) << 1) | uint32_t(phase < osc.colorPhase);
                    ++rowsSeen[shape][row];
                    const double expected = idealMean(pulse, g, c, double(phaseToFraction(phase)), d);
                    ASSERT_NEAR(buffer[i], expected, tolerance)
                        << (pulse ? "pulse" : "triSaw") << " color " << color << " inc " << inc
                        << " sample " << i << " row " << row;
                    ASSERT_LE(std::fabs(buffer[i]), g * (1.0 + 1e-6) + 1e-7 / d);
                }
            }
        }
    }
    for (int shape = 0; shape < 2; ++shape)
        for (int row : {0, 2, 3, 4, 5, 7}) EXPECT_GT(rowsSeen[shape][row], 0) << shape << " row " << row;
}

// Steps below the 23-bit fraction: the lowest reachable pitch advances less than one step per
// sample, and a color in (0, 1.5e-5), reachable by modulation, puts the peak or edge below the
// first step. The waveforms still pass their edges and wraps with finite values within +-g;
// with both below a step, the fractions' truncation takes the triangle/saw to -2g at most and
// the pulse to 3g.
TEST_F(OscillatorTest, StepsBelowTheFractionStayFinite) {
    struct Case {
        float note;    // with the voice's transpose
        float color;   // 0..128
        float bound;   // of |v|, for the triangle/saw and the pulse
    };
    const Case cases[] = {{-64, 64, 1}, {60, 6.0e-8f, 1}, {60, 3.0e-6f, 1}, {60, 1.5e-5f, 1}, {127, 1.0e-6f, 1},
                          {-64, 1.5e-5f, 3}};
    for (const Case& c : cases) {
        for (float mode : {1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "note " << c.note << ", color " << c.color << ", mode " << mode);
            Oscillator osc{};
            osc.init(dsp.nextNoiseSeed());
            osc.note = c.note;
            const float params[6] = {mode, 0, c.note < 0 ? 0.0f : 64.0f, c.note < 0 ? 0.0f : 64.0f, c.color, 128};
            osc.set(params, dsp);
            ASSERT_GT(osc.phaseInc, 0);
            std::vector<float> buffer;
            // Across the edge, across the cycle start, then whole cycles where the pitch allows.
            for (uint32_t start : {osc.colorPhase - 3u * uint32_t(osc.phaseInc), 0u - 3u * uint32_t(osc.phaseInc)}) {
                osc.phase = start;
                std::vector<float> part(1024, 0.0f);
                osc.render(part.data(), 1024);
                buffer.insert(buffer.end(), part.begin(), part.end());
            }
            for (float v : buffer) {
                ASSERT_TRUE(std::isfinite(v));
                ASSERT_LE(std::fabs(v), c.bound * 1.000001f);
            }
        }
    }
}

TEST_F(OscillatorTest, ColorEndsAndModeNumbers) {
    EXPECT_EQ(makeOscillator(1, 128).colorPhase, 0u);
    struct Case {
        float mode, sameAs;
    };
    // 9 is triSaw again; 6 and 7 behave as off.
    const Case cases[] = {{9, 1}, {10, 2}, {13, 5}, {14, 0}, {15, 0}, {8, 0}};
    for (const Case& c : cases) {
        Oscillator a = makeOscillator(c.mode, 40), b = makeOscillator(c.sameAs, 40);
        a.phase = b.phase = 0x10000000u;
        float x[64], y[64];
        for (int i = 0; i < 64; ++i) x[i] = y[i] = 0.01f * float(i);
        a.render(x, 64);
        b.render(y, 64);
        EXPECT_EQ(a.phase, b.phase) << c.mode;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(x[i], y[i]) << c.mode << " " << i;
    }
    Oscillator off = makeOscillator(6, 40);
    off.phase = 77u;
    float buffer[8] = {0.5f};
    off.render(buffer, 8);
    EXPECT_EQ(off.phase, 77u);
    EXPECT_EQ(buffer[0], 0.5f);
}

TEST_F(OscillatorTest, SineAndFm) {
    Oscillator sine = makeOscillator(3, 64, 60.0f, 96.0f);
    Oscillator fm = makeOscillator(5, 64, 60.0f, 96.0f);
    const int count = 400;
    std::vector<float> a(count, 0.0f), b(count, 0.0f);
    sine.render(a.data(), count);
    fm.render(b.data(), count);   // nothing rendered before: a plain sine
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_GT(a[1], 0.0f);
    for (int i = 0; i < count; ++i) {
        const double exact = 0.75 * std::sin(2.0 * M_PI * double(uint32_t(i) * 12740060u) / 4294967296.0);
        ASSERT_NEAR(a[i], exact, 1e-4) << i;
        ASSERT_NEAR(b[i], exact, 1e-4) << i;
    }
    // A modulator of 0.25 shifts the carrier by half a cycle and is replaced by it.
    Oscillator shifted = makeOscillator(5, 64, 60.0f, 96.0f);
    std::vector<float> c(count, 0.25f);
    shifted.render(c.data(), count);
    for (int i = 0; i < count; ++i) ASSERT_NEAR(c[i], -b[i], 2e-5) << i;
    // With ringMod the carrier multiplies the modulator instead.
    Oscillator ring = makeOscillator(5, 64, 60.0f, 96.0f, 1.0f);
    std::vector<float> r(count, 0.25f);
    ring.render(r.data(), count);
    for (int i = 0; i < count; ++i) ASSERT_NEAR(r[i], 0.25f * c[i], 1e-7) << i;
}

TEST_F(OscillatorTest, RingModulation) {
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f}) {
        Oscillator first = makeOscillator(mode, 64, 60.0f, 128.0f, 1.0f);
        float silent[32] = {};
        first.render(silent, 32);   // multiplies the zeroed buffer
        for (float v : silent) ASSERT_EQ(v, 0.0f) << mode;

        Oscillator adder = makeOscillator(mode, 64), ring = makeOscillator(mode, 64, 60.0f, 128.0f, 3.0f);
        adder.noiseSeed = ring.noiseSeed = 5;
        float added[32] = {}, multiplied[32];
        for (float& v : multiplied) v = 2.0f;
        adder.render(added, 32);
        ring.render(multiplied, 32);   // only bit 0 of ringMod counts
        for (int i = 0; i < 32; ++i) ASSERT_EQ(multiplied[i], 2.0f * added[i]) << mode;
    }
}

TEST_F(OscillatorTest, Noise) {
    dsp.setNoiseSeed(42);
    Oscillator a = makeOscillator(4, 30, 40.0f), b = makeOscillator(4, 30, 90.0f);
    EXPECT_NE(a.noiseSeed, b.noiseSeed);   // each init takes its own seed
    b.noiseSeed = a.noiseSeed;
    std::vector<float> x(512, 0.0f), y(512, 0.0f);
    a.render(x.data(), 512);
    b.render(y.data(), 512);
    EXPECT_EQ(x, y);   // the note does not matter
    EXPECT_EQ(a.phase, 0u);
    double energy = 0.0;
    for (float v : x) energy += double(v) * double(v);
    EXPECT_GT(energy, 1.0);
    // The filter frequency follows transpose, from 2^-10 up to almost rateScale.
    const float low[6] = {4, 0, 0, 64, 0, 128}, high[6] = {4, 0, 127, 64, 0, 128};
    a.set(low, dsp);
    EXPECT_EQ(a.noiseCutoff, 1.0f / 1024.0f);
    EXPECT_EQ(a.noiseDamping, 1.0f);
    a.set(high, dsp);
    EXPECT_NEAR(a.noiseCutoff, 0.94729f, 1e-5f);
    dsp.clearNoiseSeed();
}

// Rendering a frame in pieces gives the same samples as in one call, in every mode.
TEST_F(OscillatorTest, StatePersistsAcrossCalls) {
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
        Oscillator whole = makeOscillator(mode, 50, 67.0f), pieces = whole;
        pieces.noiseSeed = whole.noiseSeed;
        float x[128], y[128];
        for (int i = 0; i < 128; ++i) x[i] = y[i] = 0.003f * float(i);
        whole.render(x, 128);
        pieces.render(y, 1);
        pieces.render(y + 1, 50);
        pieces.render(y + 51, 77);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(x[i], y[i]) << mode << " " << i;
    }
}

// The closed forms evaluated one sample at a time, row by row, in the oscillator's own
// float operation order: the renderer may group samples into runs, never change a bit.
float closedFormSample(bool pulse, const Oscillator& osc, uint32_t phase) {
    const uint32_t inc = uint32_t(osc.phaseInc), colorPhase = osc.colorPhase;
    const float g = osc.gain, c = phaseToFraction(colorPhase);
    float d = phaseToFraction(inc);
    if (d == 0.0f) d = 1.0f / 8388608.0f;
    const float invD = 1.0f / d;
    const int row = (uint32_t(phase - inc < colorPhase) << 2) | (uint32_t(phase < inc) << 1) |
                    uint32_t(phase < colorPhase);
    if (pulse) {
        const float phi = phaseToFraction(phase);
        switch (row) {
        case 0: case 6: return -g;
        case 5: case 1: return g;
        case 4: return g + 2.0f * (c - phi) * g * invD;
        case 3: return 2.0f * phi * g * invD - g;
        case 2: return 2.0f * c * g * invD - g;
        default: return g + (2.0f * c - 2.0f) * g * invD;
        }
    }
    const float A = -g / (1.0f - c), B = g / c, u = phaseToFraction(phase) - c;
    switch (row) {
    case 0: case 6: return g + A * (2.0f * u - d);
    case 5: case 1: return g + B * (2.0f * u - d);
    case 4: return g + (A * (u * u) - B * ((u - d) * (u - d))) * invD;
    case 3: return g - (g + A * ((1.0f + u - d) * (1.0f + u - d)) - B * (u * u)) * invD;
    case 2: return g - (g + A * (1.0f - d) * (2.0f * u + 1.0f - d)) * invD;
    default: return g - (g + B * (1.0f - d) * (2.0f * u + 1.0f - d)) * invD;
    }
}

// Increments from zero and below the fraction's resolution to almost a whole cycle, colours
// at both ends, start phases just before the edge and the wrap, odd block splits, ring
// modulation: every sample equals the per-sample closed form bit for bit.
TEST_F(OscillatorTest, RunsMatchPerSampleRows) {
    const uint32_t increments[] = {0u, 1u, 300u, 12740060u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFF00u};
    const float colors[] = {0.0f, 1.0f, 64.0f, 127.0f, 128.0f};
    const int splits[] = {1, 2, 61, 200};
    for (bool pulse : {false, true}) {
        for (float ring : {0.0f, 1.0f}) {
            for (float color : colors) {
                for (uint32_t inc : increments) {
                    Oscillator osc = makeOscillator(pulse ? 2 : 1, color, 60.0f, 90.0f, ring);
                    osc.phaseInc = int32_t(inc);
                    const uint32_t starts[] = {osc.colorPhase - 2u * inc, 0u - 3u * inc, 0x9ABCDEF0u};
                    for (uint32_t start : starts) {
                        osc.phase = start;
                        std::vector<float> buffer(400), expected(400);
                        for (int i = 0; i < 400; ++i) buffer[i] = expected[i] = 0.5f + 0.001f * float(i);
                        uint32_t phase = start;
                        for (float& e : expected) {
                            const float v = closedFormSample(pulse, osc, phase);
                            e = ring != 0.0f ? e * v : e + v;
                            phase += inc;
                        }
                        for (int done = 0, k = 0; done < 400; ++k) {
                            const int n = std::min(splits[k % 4], 400 - done);
                            osc.render(buffer.data() + done, n);
                            done += n;
                        }
                        EXPECT_EQ(osc.phase, phase);
                        for (int i = 0; i < 400; ++i)
                            ASSERT_EQ(buffer[i], expected[i])
                                << (pulse ? "pulse" : "triSaw") << " ring " << ring << " color "
                                << color << " inc " << inc << " start " << start << " sample " << i;
                    }
                }
            }
        }
    }
}

// The vector kernels of every instruction set this processor runs give the reference's samples
// and state bit for bit: the exact-mean shapes with colours from 0 (and a peak below the
// fraction's first step) to almost 128, increments from 0 and below the fraction's resolution
// to wrapping every sample, starts just before the edge and the wrap, ring modulation, and
// block sizes that leave vector tails; sine and FM alongside; and the first oscillator of a
// buffer that was never cleared, as the reference writes a cleared one.
TEST_F(OscillatorTest, KernelsRenderLikeTheReferenceAtEveryLevel) {
    const float modes[] = {1, 2, 3, 5};
    const float colors[] = {0.0f, 3.0e-6f, 1.0f, 40.0f, 64.0f, 127.0f, 127.999f, 128.0f};
    const uint32_t increments[] = {0u,        1u,          300u,        511u,        512u,       12740060u,
                                   300000000u, 0x7FFFFFFFu, 0x80000000u, 0xC0000001u, 0xFFFFFF00u, 0xFFFFFFFFu,
                                   3333331u,   45678901u,  98765431u,   777777777u};
    const int blocks[] = {1, 7, 128, 279};
    constexpr int total = 600;
    for (float mode : modes) {
        for (float ring : {0.0f, 1.0f}) {
            for (float color : colors) {
                for (uint32_t inc : increments) {
                    Oscillator start = makeOscillator(mode, color, 60.0f, 90.0f, ring);
                    start.phaseInc = int32_t(inc);
                    const uint32_t phases[] = {start.colorPhase - 2u * inc, start.colorPhase - 13u * inc,
                                               0u - 3u * inc, 0x9ABCDEF0u};
                    for (uint32_t phase : phases) {
                        start.phase = phase;
                        std::vector<float> input(total);
                        for (int i = 0; i < total; ++i) input[size_t(i)] = 0.5f + 0.001f * float(i % 97);
                        for (int block : blocks) {
                            Oscillator reference = start;
                            std::vector<float> expected = input;
                            for (int done = 0; done < total; done += block)
                                reference.render(expected.data() + done, std::min(block, total - done));
                            for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
                                Oscillator osc = start;
                                std::vector<float> actual = input;
                                for (int done = 0; done < total; done += block)
                                    renderOscillator(osc, actual.data() + done, std::min(block, total - done), level);
                                SCOPED_TRACE(testing::Message() << "mode " << mode << " ring " << ring << " color "
                                                                << color << " inc " << inc << " phase " << phase
                                                                << " block " << block << " level " << level);
                                ASSERT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * total), 0);
                                ASSERT_EQ(std::memcmp(&osc, &reference, sizeof osc), 0);
                            }
                        }
                        // As the first oscillator of a buffer that was not cleared: what the
                        // reference writes into a cleared one, wherever a kernel takes it; at no
                        // gain too, where a level of -0 must come out +0.
                        Oscillator silent = start;
                        silent.gain = 0.0f;
                        for (const Oscillator& first : {start, silent}) {
                            for (int block : blocks) {
                                Oscillator reference = first;
                                std::vector<float> expected(total, 0.0f);
                                for (int done = 0; done < total; done += block)
                                    reference.render(expected.data() + done, std::min(block, total - done));
                                for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
                                    Oscillator osc = first;
                                    std::vector<float> actual(total, std::numeric_limits<float>::quiet_NaN());
                                    bool taken = true;
                                    for (int done = 0; done < total; done += block) {
                                        const int n = std::min(block, total - done);
                                        taken = renderFreshOscillator(osc, actual.data() + done, n, level) && taken;
                                    }
                                    SCOPED_TRACE(testing::Message()
                                                 << "fresh: mode " << mode << " ring " << ring << " color " << color
                                                 << " inc " << inc << " phase " << phase << " block " << block
                                                 << " level " << level);
                                    if (!taken) {
                                        ASSERT_EQ(std::memcmp(&osc, &first, sizeof osc), 0);   // nothing done
                                        continue;
                                    }
                                    ASSERT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * total), 0);
                                    ASSERT_EQ(std::memcmp(&osc, &reference, sizeof osc), 0);
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// FM kernels against the reference for modulator values the waveform never gives but a
// buffer may hold: signed zeros, the smallest and largest floats, values whose angle sits
// on a whole turn or beyond the truncation's integer range, infinities and NaNs.
TEST_F(OscillatorTest, FmKernelsTakeAnyModulator) {
    const float inf = std::numeric_limits<float>::infinity();
    const float modulators[] = {0.0f,    -0.0f,  1.0e-45f, -1.0e-45f, 1.0e-30f,  -0.5f,     0.5f,     -1.0f,
                                1.0f,    0.25f,  3.75f,    -3.75f,    1.0e6f,    -1.0e6f,   4194304.5f, 1.0e7f,
                                3.0e9f,  -3.0e9f, 1.0e30f, -1.0e30f,  3.4e38f,   -3.4e38f,  inf,      -inf,
                                std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                0.3333333f, -0.7071068f};
    constexpr int total = int(sizeof modulators / sizeof modulators[0]) * 8;
    for (float ring : {0.0f, 1.0f}) {
        for (uint32_t phase : {0u, 0x40000000u, 0xC0000000u, 0x12345678u}) {
            Oscillator start = makeOscillator(5, 64.0f, 60.0f, 128.0f, ring);
            start.phase = phase;
            std::vector<float> input(total);
            for (int i = 0; i < total; ++i) input[size_t(i)] = modulators[size_t(i) % std::size(modulators)];
            Oscillator reference = start;
            std::vector<float> expected = input;
            reference.render(expected.data(), total);
            for (int32_t level = 1; level <= bestSimdLevel(); ++level) {
                Oscillator osc = start;
                std::vector<float> actual = input;
                renderOscillator(osc, actual.data(), total, level);
                for (int i = 0; i < total; ++i)
                    ASSERT_EQ(floatBits(actual[size_t(i)]), floatBits(expected[size_t(i)]))
                        << "level " << level << " ring " << ring << " phase " << phase << " modulator "
                        << input[size_t(i)] << " sample " << i;
            }
        }
    }
}

// The kernels round the sine polynomial's double products and sums to float with a single
// cast, without the reference's check for a float midpoint or the subnormal range, and the
// sine and FM kernels take a form in float operations for the squares they see (every z in
// [0, 64] and NaN): both are the same as the reference for every such float, NaN patterns
// and all, and so is FM's sine of 2 pi times any float (bench/sine_polynomial_check goes
// through every one of them); here every 61st pattern, so every exponent and both signs.
TEST_F(OscillatorTest, KernelPolynomialMatchesEveryFloat) {
    if (bestSimdLevel() == int32_t(SimdLevel::scalar)) GTEST_SKIP() << "no vector kernels in this build";
    const uint32_t stride = 61;
    constexpr int chunk = 1 << 16;
    std::vector<float> z(chunk), expected(chunk), sines(chunk), actual(chunk), squares, squaresExpected;
    for (uint64_t begin = 0; begin < (uint64_t(1) << 32); begin += uint64_t(chunk) * stride) {
        squares.clear();
        squaresExpected.clear();
        for (int i = 0; i < chunk; ++i) {
            const uint32_t bits = uint32_t(begin) + uint32_t(i) * stride;
            z[size_t(i)] = floatFromBits(bits);
            expected[size_t(i)] = sinePolynomial(z[size_t(i)]);
            sines[size_t(i)] = fastSin(6.2831855f * z[size_t(i)]);
            if (bits <= floatBits(64.0f) || (bits & 0x7FFFFFFFu) > 0x7F800000u) {
                squares.push_back(z[size_t(i)]);
                squaresExpected.push_back(expected[size_t(i)]);
            }
        }
        const int n = int(squares.size());
        for (int32_t level = 1; level <= bestSimdLevel(); ++level) {
            sinePolynomialLanes(z.data(), actual.data(), chunk, level);
            ASSERT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * chunk), 0)
                << "level " << level << ", from " << std::hex << begin;
            sinePolynomialLanes(squares.data(), actual.data(), n, level, true);
            ASSERT_EQ(std::memcmp(actual.data(), squaresExpected.data(), sizeof(float) * size_t(n)), 0)
                << "squares, level " << level << ", from " << std::hex << begin;
            fastSinTurns(z.data(), actual.data(), chunk, level);
            ASSERT_EQ(std::memcmp(actual.data(), sines.data(), sizeof(float) * chunk), 0)
                << "turns, level " << level << ", from " << std::hex << begin;
        }
    }
}

// The sine kernels over a whole cycle in steps of the phase's last bit that the sine reads,
// so through every square the sine kernel can form, added and ring-modulated.
TEST_F(OscillatorTest, SineKernelsMatchAtEveryPhaseStep) {
    constexpr int total = 1 << 24, block = 1 << 14;
    std::vector<float> input(block), expected(block), actual(block);
    for (int i = 0; i < block; ++i) input[size_t(i)] = 0.5f + 0.001f * float(i % 97);
    for (float ring : {0.0f, 1.0f}) {
        Oscillator reference = makeOscillator(3, 64.0f, 60.0f, 90.0f, ring);
        reference.phase = 0;
        reference.phaseInc = 256;
        std::vector<Oscillator> kernels(size_t(bestSimdLevel()) + 1, reference);
        for (int done = 0; done < total; done += block) {
            expected = input;
            reference.render(expected.data(), block);
            for (int32_t level = 1; level <= bestSimdLevel(); ++level) {
                actual = input;
                renderOscillator(kernels[size_t(level)], actual.data(), block, level);
                ASSERT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * block), 0)
                    << "level " << level << " ring " << ring << ", from sample " << done;
            }
        }
    }
}

} // namespace
