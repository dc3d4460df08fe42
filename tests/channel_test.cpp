// Channel strip: the buses, the order of the effects, and effect states across idle frames
// and program changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "synth/channel.h"
#include "synth/engine_state.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/modules/dsp.h"
#include "synth/synth_engine.h"
#include "tests/support/patch_builder.h"

namespace {

SynthEngine engine;   // zeroed static storage, as the piece keeps its engine
DspContext dsp;       // the strips' context outside an engine

Channel channel;
float chorusLines[2][2048];
Channel reference;
float referenceLines[2][2048];
float scratch[2 * 128];

Channel& fresh(Channel& c, float (&lines)[2][2048]) {
    dsp.setSampleRate(44100);
    std::memset(&c, 0, sizeof(Channel));
    c.chorus.lineLeft = lines[0];
    c.chorus.lineRight = lines[1];
    c.chorus.lineMask = 2047;
    c.init();
    return c;
}

// The 25 channel parameters of a program with every effect switched off.
ChannelParams quietParams() {
    ChannelParams p{};
    p.value[cpChannelVolume] = 100;
    p.value[cpChorus] = 64;             // chorus amount: bypass
    p.value[cpCompressor + 8] = 64;     // compressor out gain; mode 0 = off
    return p;
}

} // namespace

// The buses take (left + right) x send gain; a send gain of 0 leaves the bus untouched, so
// even a -0 stays -0.
TEST(Channel, SendsAddThePlainSumOfBothSides) {
    struct Case {
        float volume, aux1, aux2;
        bool aux1Touched, aux2Touched;
    };
    const Case cases[] = {{64, 0, 64, false, true}, {64, 64, 0, true, false},
                          {0, 100, 100, false, false}};
    for (const Case& c : cases) {
        ChannelParams p = quietParams();
        p.value[cpChannelVolume] = c.volume;
        p.value[cpAux1Send] = c.aux1;
        p.value[cpAux2Send] = c.aux2;
        Channel& ch = fresh(channel, chorusLines);
        ch.set(p, dsp);
        // 29 frames: three vectors of eight, one of four and a frame alone at the best level.
        constexpr int frames = 29;
        float strip[2 * frames];
        for (int i = 0; i < 2 * frames; ++i) strip[i] = float((i * 37) % 23 - 11) / 8.0f;
        for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
            float aux1[frames], aux2[frames], master[2 * frames];
            for (float& v : aux1) v = -0.0f;
            for (float& v : aux2) v = -0.0f;
            for (float& v : master) v = 0.5f;
            ch.addToBuses(strip, aux1, aux2, master, frames, level);
            for (int i = 0; i < frames; ++i) {
                const float sum = strip[2 * i] + strip[2 * i + 1];
                const float expected1 = c.aux1Touched ? -0.0f + sum * ch.aux1Gain : -0.0f;
                const float expected2 = c.aux2Touched ? -0.0f + sum * ch.aux2Gain : -0.0f;
                EXPECT_EQ(floatBits(aux1[i]), floatBits(expected1)) << i << " at level " << level;
                EXPECT_EQ(floatBits(aux2[i]), floatBits(expected2)) << i << " at level " << level;
                EXPECT_EQ(floatBits(master[2 * i]), floatBits(0.5f + strip[2 * i] * ch.volumeGain)) << i;
                EXPECT_EQ(floatBits(master[2 * i + 1]), floatBits(0.5f + strip[2 * i + 1] * ch.volumeGain)) << i;
            }
        }
    }
}

// compressor, bass boost, then distortion and chorus in the order fxOrder (rounded) picks.
TEST(Channel, StripRunsItsEffectsInOrder) {
    struct Case {
        float fxOrder;
        int32_t rounded;
    };
    std::vector<float> outputs[2];
    for (const Case& c : {Case{0, 0}, Case{0.5f, 0}, Case{1.5f, 2}, Case{1, 1}}) {
        ChannelParams p = quietParams();
        p.value[cpFxOrder] = c.fxOrder;
        p.value[cpBoost] = 80;
        const float distortion[4] = {1, 64, 100, 70};                 // overdrive
        const float chorus[7] = {100, 80, 3, 5, 70, 20, 96};
        const float compressor[9] = {1, 1, 0, 1, 30, 64, 10, 40, 64};  // peak, per side
        std::memcpy(p.value + cpDistortion, distortion, sizeof(distortion));
        std::memcpy(p.value + cpChorus, chorus, sizeof(chorus));
        std::memcpy(p.value + cpCompressor, compressor, sizeof(compressor));
        Channel& ch = fresh(channel, chorusLines);
        Channel& ref = fresh(reference, referenceLines);
        ch.set(p, dsp);
        ref.set(p, dsp);
        EXPECT_EQ(ch.fxOrder, c.rounded);

        std::vector<float> out;
        ArithmeticGuard guard;
        for (int block = 0; block < 8; ++block) {
            float buffer[2 * 128], expected[2 * 128];
            for (int i = 0; i < 2 * 128; ++i)
                buffer[i] = expected[i] = float((i * 37 + block * 11) % 64 - 32) / 40.0f;
            ch.render(buffer, 128, scratch);
            ref.compressor.render(expected, 128, scratch);
            ref.boost.render(expected, 128);
            if (c.rounded == 0) {
                ref.distortion.renderStereo(expected, expected, 128);
                ref.chorus.renderInsert(expected, 128);
            } else {
                ref.chorus.renderInsert(expected, 128);
                ref.distortion.renderStereo(expected, expected, 128);
            }
            ASSERT_EQ(0, std::memcmp(buffer, expected, sizeof(buffer))) << c.fxOrder;
            out.insert(out.end(), buffer, buffer + 2 * 128);
        }
        outputs[c.rounded == 0 ? 0 : 1] = out;
    }
    EXPECT_NE(outputs[0], outputs[1]);   // the order is audible with these settings
}

// While a channel owns no voice its strip stands still; a program change brings the new
// parameters at the next frame but keeps the chorus and compressor memories.
TEST(Channel, IdleFramesAndProgramChangesKeepEffectStates) {
    // Program 0: chorus and compressor on; program 1: another chorus, the same detector
    // (a detector change would reset the compressor) with another threshold.
    TestProgram first, second;
    for (TestProgram* p : {&first, &second}) {
        p->channel(cpCompressor) = 1;       // peak, per side
        p->channel(cpCompressor + 1) = 1;
        p->channel(cpCompressor + 5) = 64;  // ratio
    }
    first.channel(cpChorus) = 100;
    first.channel(cpChorus + 1) = 90;
    first.channel(cpChorus + 2) = first.channel(cpChorus + 3) = 4;
    first.channel(cpCompressor + 4) = 40;
    second.channel(cpChorus) = 30;
    second.channel(cpChorus + 2) = second.channel(cpChorus + 3) = 8;
    second.channel(cpCompressor + 4) = 90;
    const std::vector<uint8_t> patchMap = buildPatchMap({first, second});
    auto globals = quietGlobals();
    engine.init(patchMap.data(), 44100);
    engine.setGlobals(globals.data());

    std::vector<float> out(2 * 128);
    const uint8_t noteOn[] = {0x90, 60, 100, 0xFD};
    engine.processCommands(noteOn);
    for (int i = 0; i < 4; ++i) engine.render(out.data(), 128);
    const Channel& ch = engine.block.channels[0];
    ASSERT_EQ(ch.chorus.writeIndex, 4 * 128);

    // The program change frees the channel's voices: the strip stops, its settings follow.
    const uint8_t change[] = {0xC0, 1, 0xFD};
    engine.processCommands(change);
    static Channel before;
    before = ch;
    std::vector<float> lines(engine.lines.chorus[0][0], engine.lines.chorus[0][0] + 2048);
    engine.render(out.data(), 128);
    EXPECT_EQ(ch.chorus.writeIndex, before.chorus.writeIndex);
    EXPECT_EQ(ch.chorus.lfoPhase, before.chorus.lfoPhase);
    EXPECT_EQ(ch.compressor.ringIndex, before.compressor.ringIndex);
    EXPECT_EQ(ch.compressor.peakLevel[0], before.compressor.peakLevel[0]);
    EXPECT_EQ(ch.chorus.wetGain, (30.0f - 64.0f) / 64.0f);
    EXPECT_NE(ch.compressor.invThreshold, before.compressor.invThreshold);
    EXPECT_EQ(0, std::memcmp(ch.compressor.lookaheadRing, before.compressor.lookaheadRing,
                             sizeof(before.compressor.lookaheadRing)));
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), engine.lines.chorus[0][0]));

    // Playing again continues the chorus line where it stood: only frame 5's stretch is new.
    engine.processCommands(noteOn);
    engine.render(out.data(), 128);
    EXPECT_EQ(ch.chorus.writeIndex, 5 * 128);
    const float* line = engine.lines.chorus[0][0];
    EXPECT_TRUE(std::equal(lines.begin(), lines.begin() + 4 * 128, line));
    EXPECT_TRUE(std::equal(lines.begin() + 5 * 128, lines.end(), line + 5 * 128));
    EXPECT_TRUE(std::any_of(line, line + 4 * 128, [](float v) { return v != 0.0f; }));
}

// The compressors and shelves of several strips side by side at every vector level against
// each strip's compress at the scalar level, bit for bit in the outputs and the records:
// groups that mix the four detectors, look-aheads (cut to none half-way), strips without
// compressor or without shelf, more strips of one kind than a pass holds, and a signal that
// overflows.
TEST(Channel, CompressGroupMatchesOneStripAfterAnother) {
    struct Strip {
        float mode, link, lookahead, threshold, ratio, attack, release, boost;
    };
    const Strip peakLinked{1, 1, 0, 30, 100, 10, 40, 80}, rmsLinked{2, 1, 3, 20, 128, 0, 64, 0};
    const Strip peakStereo{1, 0, 7, 50, 64, 64, 0, 128}, rmsStereo{2, 0, 129, 0, 128, 128, 128, 40};
    const Strip shelf{0, 0, 0, 64, 64, 0, 0, 100}, plain{0, 0, 0, 64, 64, 0, 0, 0};
    const Strip peakLinkedDry{1, 1, 2, 10, 128, 0, 0, 0};
    const std::vector<std::vector<Strip>> groups = {
        {peakLinked, peakLinkedDry, shelf},
        {peakLinked, rmsLinked, peakStereo, rmsStereo, shelf, plain, shelf},
        {shelf, shelf, shelf, shelf, shelf},
        {peakLinked, peakLinkedDry, peakLinked, peakLinkedDry, peakLinked, shelf, shelf, shelf},
        {rmsStereo, rmsStereo, rmsLinked, rmsLinked, rmsLinked, plain},
        {peakStereo},
        {shelf, plain},
        {peakLinked, peakLinked, plain, shelf},
    };
    constexpr int most = 8, frames = 600;
    static Channel strips[most], references[most];
    static float scratchPairs[2 * 279];
    ArithmeticGuard guard;
    for (size_t g = 0; g < groups.size(); ++g)
        for (int block : {1, 7, 128, 279})
            for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
                const std::vector<Strip>& group = groups[g];
                const int count = int(group.size());
                std::vector<std::vector<float>> got(group.size()), want(group.size());
                for (int k = 0; k < count; ++k) {
                    const Strip& s = group[size_t(k)];
                    Channel& strip = strips[k];
                    std::memset(&strip, 0, sizeof(Channel));
                    strip.compressor.init();
                    const float p[9] = {s.mode, s.link, 0, s.lookahead, s.threshold, s.ratio, s.attack, s.release, 64};
                    strip.compressor.set(p, dsp);
                    strip.boost.set(s.boost, dsp);
                    references[k] = strip;
                    uint32_t state = uint32_t(17 + 5 * k + g);
                    std::vector<float>& signal = got[size_t(k)];
                    signal.resize(2 * frames);
                    for (int n = 0; n < 2 * frames; ++n) {
                        state = nextRandom(state);
                        const float scale = (n / 300 + k) % 3 == 0 ? 4.0f : (n / 300 + k) % 3 == 1 ? 0.0f : 0.5f;
                        signal[size_t(n)] = float(int32_t(state)) * (scale / 2147483648.0f);
                    }
                    if (k == 1) signal[2 * 250] = std::numeric_limits<float>::max();   // squares to infinity
                    want[size_t(k)] = signal;
                }
                for (int start = 0; start < frames; start += block) {
                    const int n = frames - start < block ? frames - start : block;
                    if (start >= frames / 2 && start - block < frames / 2) {   // the look-aheads cut to none
                        for (int k = 0; k < count; ++k) {
                            const Strip& s = group[size_t(k)];
                            const float p[9] = {s.mode, s.link, 0, 0, s.threshold, s.ratio, s.attack, s.release, 64};
                            strips[k].compressor.set(p, dsp);
                            references[k].compressor.set(p, dsp);
                        }
                    }
                    Channel* members[most];
                    float* buffers[most];
                    for (int k = 0; k < count; ++k) {
                        members[k] = &strips[k];
                        buffers[k] = got[size_t(k)].data() + 2 * start;
                        references[k].compress(want[size_t(k)].data() + 2 * start, n, scratchPairs, 0);
                    }
                    Channel::compressGroup(members, buffers, count, n, scratchPairs, level);
                }
                for (int k = 0; k < count; ++k) {
                    ASSERT_EQ(0, std::memcmp(got[size_t(k)].data(), want[size_t(k)].data(), sizeof(float) * 2 * frames))
                        << "group " << g << " strip " << k << " block " << block << " level " << level;
                    ASSERT_EQ(0, std::memcmp(&strips[k].compressor, &references[k].compressor, sizeof(Compressor)))
                        << "group " << g << " strip " << k;
                    ASSERT_EQ(0, std::memcmp(&strips[k].boost, &references[k].boost, sizeof(BassBoost)))
                        << "group " << g << " strip " << k;
                }
            }
}
