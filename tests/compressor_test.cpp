// Compressor: mode formula and resets, bypass, detectors, gain law, smoothing and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/effects/bass_boost.h"
#include "synth/effects/master_cut.h"
#include "synth/effects/compressor.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/modules/dsp.h"

namespace {

// The modules' shared context, as an engine would own it.
DspContext dsp;

Compressor record;
Compressor snapshot;
float levels[2 * 128];

struct Params {
    float mode = 1, stereoLink = 1, autoGain = 0, lookahead = 0, threshold = 64;
    float ratio = 64, attack = 0, release = 0, outGain = 64;
    void apply(Compressor& c) const {
        const float p[9] = {mode, stereoLink, autoGain, lookahead, threshold,
                            ratio, attack, release, outGain};
        c.set(p, dsp);
    }
};

Compressor& fresh(const Params& p) {
    dsp.setSampleRate(44100);
    record = Compressor{};
    record.init();
    p.apply(record);
    return record;
}

// Constant left and right values for a number of frames.
std::vector<float> constant(int frames, float left, float right) {
    std::vector<float> v(2 * size_t(frames));
    for (int n = 0; n < frames; ++n) {
        v[2 * size_t(n)] = left;
        v[2 * size_t(n) + 1] = right;
    }
    return v;
}

// Renders in blocks of up to 128 frames; calls perBlock after each one.
template <typename F>
void run(Compressor& c, std::vector<float>& buffer, int block, F perBlock) {
    ArithmeticGuard guard;
    const int frames = int(buffer.size() / 2);
    for (int start = 0; start < frames; start += block) {
        const int count = frames - start < block ? frames - start : block;
        c.render(buffer.data() + 2 * start, count, levels);
        perBlock(start, count);
    }
}

void run(Compressor& c, std::vector<float>& buffer, int block = 128) {
    run(c, buffer, block, [](int, int) {});
}

} // namespace

TEST(Compressor, ModeFieldAndResets) {
    struct Case {
        float mode, stereoLink;
        int32_t field;
    };
    const Case cases[] = {{0, 0, 5}, {0, 1, 7}, {1, 0, 0}, {2, 0, 1}, {1, 1, 2},
                          {2, 1, 3}, {1, 2, 4}, {2, 2, 5}, {0.5f, 1, 7}, {1.5f, 1, 3}};
    for (const Case& c : cases) {
        Params p;
        p.mode = c.mode;
        p.stereoLink = c.stereoLink;
        EXPECT_EQ(fresh(p).mode, c.field) << c.mode << " " << c.stereoLink;
    }

    // A round trip through off resets the detector and both envelopes.
    Params p;
    p.mode = 2;
    p.stereoLink = 0;
    p.threshold = 0;
    Compressor& c = fresh(p);
    std::vector<float> loud = constant(256, 0.9f, 0.9f);
    run(c, loud);
    EXPECT_LT(c.gainEnvelope[0], 1.0f);
    EXPECT_GT(c.rmsSum[0], 0.0f);
    p.mode = 0;
    p.apply(c);
    p.mode = 2;
    p.apply(c);
    EXPECT_EQ(c.gainEnvelope[0], 1.0f);
    EXPECT_EQ(c.gainEnvelope[1], 1.0f);
    EXPECT_EQ(c.rmsSum[0], 0.0f);
    EXPECT_EQ(c.rmsRing[0][0], 0.0f);
}

TEST(Compressor, OffLeavesBufferAndRecordUntouched) {
    for (float link : {0.0f, 1.0f}) {
        Params p;
        p.mode = 1;
        Compressor& c = fresh(p);
        std::vector<float> warm = constant(300, 0.7f, 0.2f);
        run(c, warm);
        p.mode = 0;
        p.stereoLink = link;
        p.apply(c);
        snapshot = c;
        std::vector<float> buffer = constant(128, 0.8f, -0.3f);
        const std::vector<float> input = buffer;
        run(c, buffer);
        EXPECT_EQ(buffer, input);
        EXPECT_EQ(0, std::memcmp(&c, &snapshot, sizeof(Compressor)));
    }
}

// Left held at level 3.0, right at exactly 1.0; the output is the input delayed by
// lookaheadLength + 1 frames and scaled by the gain (and by 1 / threshold with autoGain).
TEST(Compressor, GainLawAndLookahead) {
    struct Case {
        float autoGain, lookahead;
        int delay;
        float left, right;
    };
    const Case cases[] = {{0, 0, 1, 0.375f, 0.25f}, {0, 1, 45, 0.375f, 0.25f},
                          {1, 0, 1, 1.5f, 1.0f}};
    for (const Case& c : cases) {
        Params p;
        p.autoGain = c.autoGain;
        p.lookahead = c.lookahead;
        Compressor& comp = fresh(p);   // threshold 0.25, ratio 0.5, attack and release at once
        std::vector<float> buffer = constant(256, 0.75f, 0.25f);
        run(comp, buffer);
        for (int n = 0; n < 256; ++n) {
            const bool delayed = n >= c.delay;
            ASSERT_EQ(buffer[2 * size_t(n)], delayed ? c.left : 0.0f) << n;
            ASSERT_EQ(buffer[2 * size_t(n) + 1], delayed ? c.right : 0.0f) << n;
        }
        EXPECT_EQ(comp.gainEnvelope[0], 0.5f);
        EXPECT_EQ(comp.gainEnvelope[1], 1.0f);
    }
}

TEST(Compressor, AttackAndReleaseZeroFollowWithinOneSample) {
    struct Case {
        float attack, release;
        float afterAttack, afterRelease;
    };
    const float slowAttack = 1.0f + (0.5f - 1.0f) * (1.0f / 64.0f);
    const Case cases[] = {
        {0, 0, 0.5f, 1.0f},
        {0, 64, 0.5f, 0.5f + 0.5f / 256.0f},
        {64, 0, slowAttack, 1.0f},
    };
    for (const Case& c : cases) {
        Params p;
        p.attack = c.attack;
        p.release = c.release;
        Compressor& comp = fresh(p);
        std::vector<float> one = constant(1, 0.75f, 0.75f);   // level 3: gain 0.5
        run(comp, one);
        EXPECT_EQ(comp.gainEnvelope[0], c.afterAttack);
        p.threshold = 127;   // same peak, now below the threshold: gain 1
        p.apply(comp);
        comp.gainEnvelope[0] = comp.gainEnvelope[1] = 0.5f;
        run(comp, one);
        EXPECT_EQ(comp.gainEnvelope[0], c.afterRelease);
        EXPECT_EQ(comp.gainEnvelope[1], c.afterRelease);
    }
}

TEST(Compressor, LinkedDetectorsGiveBothSidesOneLevel) {
    for (float mode : {1.0f, 2.0f}) {
        Params p;
        p.mode = mode;
        p.stereoLink = 0;
        p.attack = 20;
        p.release = 40;
        Compressor& comp = fresh(p);
        std::vector<float> buffer(2 * 1024);
        for (int n = 0; n < 1024; ++n) {
            buffer[2 * size_t(n)] = (n % 50 < 25 ? 0.9f : -0.6f) * float(n % 7);
            buffer[2 * size_t(n) + 1] = 0.05f * float(n % 3);
        }
        run(comp, buffer, 128, [&](int, int count) {
            for (int i = 0; i < count; ++i) ASSERT_EQ(levels[2 * i], levels[2 * i + 1]);
        });
        EXPECT_LT(comp.gainEnvelope[0], 1.0f) << mode;
        EXPECT_EQ(comp.gainEnvelope[0], comp.gainEnvelope[1]) << mode;
    }
}

// The first set after init computing peakLinked (0) matches prevMode 0, so the envelopes stay
// at 0 and the output fades in at the release rate; any other first mode starts at gain 1.
TEST(Compressor, FirstSetResetsOnlyForOtherModes) {
    struct Case {
        float mode, stereoLink;
        bool fadesIn;
    };
    for (const Case& c : {Case{1, 0, true}, Case{1, 1, false}, Case{2, 0, false}}) {
        Params p;
        p.mode = c.mode;
        p.stereoLink = c.stereoLink;
        p.release = 64;   // 1/256 per sample
        Compressor& comp = fresh(p);
        std::vector<float> buffer = constant(128, 0.1f, 0.1f);   // below the threshold
        run(comp, buffer);
        if (c.fadesIn) {
            EXPECT_NEAR(comp.gainEnvelope[0], 1.0 - std::pow(255.0 / 256.0, 128), 1e-4);
            EXPECT_LT(buffer[2], buffer[2 * 127]);
        } else {
            EXPECT_EQ(comp.gainEnvelope[0], 1.0f);
            EXPECT_EQ(buffer[2 * 127], 0.1f);
        }
        EXPECT_EQ(comp.gainEnvelope[1], comp.gainEnvelope[0]);
    }
}

TEST(Compressor, RmsLevelGrowsOverTheWindow) {
    Params p;
    p.mode = 2;
    p.stereoLink = 0;
    Compressor& comp = fresh(p);   // invThreshold 4
    const float value = -0.5f;
    std::vector<float> buffer = constant(8192 + 512, value, value);
    std::vector<float> seen;
    run(comp, buffer, 128, [&](int, int count) {
        for (int i = 0; i < count; ++i) seen.push_back(levels[2 * i]);
    });
    for (int k : {1, 2, 100, 4096, 8000, 8192}) {
        const double expected = std::sqrt(k / 8192.0) * 0.5 * 4.0;
        EXPECT_NEAR(seen[size_t(k) - 1], expected, expected * 2e-5) << k;
    }
    for (size_t k = 8192; k < seen.size(); ++k) ASSERT_NEAR(seen[k], 2.0f, 2.0f * 2e-5f) << k;
}

TEST(Compressor, NegativeRmsResidueReadsAsSilence) {
    for (float link : {0.0f, 1.0f}) {
        Params p;
        p.mode = 2;
        p.stereoLink = link;
        p.release = 10;
        Compressor& comp = fresh(p);
        comp.rmsSum[0] = comp.rmsSum[1] = -1e-9f;   // what rounding leaves after a signal stops
        std::vector<float> buffer = constant(128, 0.0f, 0.0f);
        run(comp, buffer);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(levels[i], 0.0f);
        EXPECT_EQ(comp.gainEnvelope[0], 1.0f);
        EXPECT_EQ(comp.gainEnvelope[1], 1.0f);
    }
}

TEST(Compressor, LookaheadStaysInsideTheRing) {
    struct Case {
        float lookahead;
        int32_t length;
    };
    const Case cases[] = {{1, 44}, {10, 441}, {127, 5601}, {128, 5645},
                          {129, 5689}, {130, 5699}, {255, 5699}};
    for (const Case& c : cases) {
        Params p;
        p.lookahead = c.lookahead;
        EXPECT_EQ(fresh(p).lookaheadLength, c.length) << c.lookahead;
    }
    // The longest delay: a sample comes out 5,700 frames after it went in.
    Params p;
    p.lookahead = 255;
    p.ratio = 0;
    Compressor& comp = fresh(p);
    std::vector<float> buffer(2 * 5760, 0.0f);
    buffer[0] = buffer[1] = 0.125f;
    run(comp, buffer);
    for (size_t n = 0; n < 5760; ++n)
        ASSERT_EQ(buffer[2 * n], n == 5700 ? 0.125f : 0.0f) << n;
}

// Loud noise bursts (far above every threshold) between stretches of silence and quiet noise,
// so the gain falls, holds and recovers to exactly 1.
std::vector<float> burstSignal(int frames) {
    std::vector<float> v(2 * size_t(frames));
    uint32_t state = 7;
    for (int n = 0; n < frames; ++n) {
        const int phase = (n / 700) % 4;
        const float scale = phase == 0 ? 6.0f : phase == 1 ? 0.0f : phase == 2 ? 0.02f : 1.5f;
        for (int side = 0; side < 2; ++side) {
            state = nextRandom(state);
            v[2 * size_t(n) + size_t(side)] = float(int32_t(state)) * (scale / 2147483648.0f);
        }
    }
    return v;
}

// The one-pass render at every vector level against the scalar render, bit for bit in the
// output and the whole record, over every detector and the parameters' extremes, blocks of 1,
// 7, 128 and 279 frames, and a look-ahead cut short in the middle of the signal; alone,
// followed by a bass boost (off, middle and full) in the same pass, and after the master's
// low and high cut (the high cut on, and bypassed) in the same pass.
TEST(Compressor, OnePassMatchesScalar) {
    struct Case {
        Params p;
        float laterLookahead;   // set after the first half
    };
    auto with = [](float mode, float link, float lookahead, float threshold, float ratio, float attack,
                   float release, float autoGain, float outGain, float later) {
        Params p;
        p.mode = mode;
        p.stereoLink = link;
        p.lookahead = lookahead;
        p.threshold = threshold;
        p.ratio = ratio;
        p.attack = attack;
        p.release = release;
        p.autoGain = autoGain;
        p.outGain = outGain;
        return Case{p, later};
    };
    const Case cases[] = {
        with(1, 1, 0, 64, 64, 0, 0, 0, 64, 0),        with(2, 1, 2, 40, 128, 20, 64, 0, 64, 2),
        with(1, 0, 10, 0, 128, 128, 128, 1, 128, 1),  with(2, 0, 129, 128, 0, 0, 128, 0, 0, 0),
        with(1, 1, 129, 0, 128, 64, 0, 1, 64, 3),     with(2, 1, 0, 0, 128, 128, 0, 0, 64, 0),
        with(1, 0, 255, 20, 90, 10, 100, 0, 100, 40), with(2, 0, 1, 100, 128, 0, 0, 1, 64, 0),
        with(0, 0, 5, 64, 64, 0, 0, 0, 64, 5),        with(3, 1, 5, 64, 64, 0, 0, 0, 64, 5),
    };
    const int frames = 3000;
    const std::vector<float> input = burstSignal(frames);
    std::vector<float> scratch(2 * 279);
    ArithmeticGuard guard;
    for (const Case& c : cases)
        for (int block : {1, 7, 128, 279})
            for (int32_t level = 1; level <= bestSimdLevel(); ++level)
                // -1: the compressor alone; -2 and -3: after the cut, with the high cut on and bypassed
                for (float boost : {-3.0f, -2.0f, -1.0f, 0.0f, 90.0f, 128.0f}) {
                    static Compressor reference, onePass;
                    reference = Compressor{};
                    reference.init();
                    c.p.apply(reference);
                    onePass = reference;
                    BassBoost referenceBoost{};
                    if (boost >= 0.0f) referenceBoost.set(boost, dsp);
                    BassBoost onePassBoost = referenceBoost;
                    MasterCut referenceCut{};
                    referenceCut.set(20.0f, boost == -2.0f ? 90.0f : 127.0f);
                    MasterCut onePassCut = referenceCut;
                    std::vector<float> want = input, got = input;
                    for (int start = 0; start < frames; start += block) {
                        if (start >= frames / 2 && start - block < frames / 2) {
                            Params later = c.p;
                            later.lookahead = c.laterLookahead;
                            later.apply(reference);
                            later.apply(onePass);
                        }
                        const int count = frames - start < block ? frames - start : block;
                        if (boost < -1.0f) referenceCut.render(want.data() + 2 * start, count);
                        reference.render(want.data() + 2 * start, count, scratch.data());
                        if (boost < -1.0f) {
                            onePass.render(got.data() + 2 * start, count, scratch.data(), level, onePassCut);
                        } else if (boost < 0.0f) {
                            onePass.render(got.data() + 2 * start, count, scratch.data(), level);
                        } else {
                            referenceBoost.render(want.data() + 2 * start, count);
                            onePass.render(got.data() + 2 * start, count, scratch.data(), level, onePassBoost);
                        }
                    }
                    ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof(float) * want.size()), 0)
                        << "mode " << c.p.mode << " link " << c.p.stereoLink << " lookahead " << c.p.lookahead
                        << " block " << block << " level " << level << " boost " << boost;
                    ASSERT_EQ(std::memcmp(&reference, &onePass, sizeof(Compressor)), 0) << c.p.mode;
                    ASSERT_EQ(std::memcmp(&referenceBoost, &onePassBoost, sizeof(BassBoost)), 0) << boost;
                    ASSERT_EQ(std::memcmp(&referenceCut, &onePassCut, sizeof(MasterCut)), 0) << boost;
                }
}

