// The render loop: the control-frame grid under any split of requests, when notes are
// first heard and voices freed, the master cut filters and the host mute mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "synth/engine_state.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/modules/dsp.h"
#include "synth/synth_engine.h"
#include "tests/support/command_stream.h"
#include "tests/support/patch_builder.h"

namespace {

SynthEngine engine;   // zeroed static storage, as the piece keeps its engine

std::vector<uint8_t> patchMap;

void process(std::vector<uint8_t> bytes) { sendCommands(engine, std::move(bytes)); }

void start(bool globals = true) {
    patchMap = buildPatchMap({TestProgram{}});
    engine.init(patchMap.data(), 44100);
    if (globals) {
        auto g = quietGlobals();
        engine.setGlobals(g.data());
    }
}

std::vector<float> render(int32_t frames) {
    std::vector<float> out(size_t(2 * frames));
    engine.render(out.data(), frames);
    return out;
}

bool silent(const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX) {
    for (size_t i = from; i < samples.size() && i < to; ++i)
        if (samples[i] != 0.0f) return false;
    return true;
}

// A chord on two channels, one note released mid-way, rendered in the given pieces.
std::vector<float> renderInPieces(const std::vector<int32_t>& pieces) {
    engine.setNoiseSeed(7);
    start();
    process({0x90, 0x3C, 0x64, 0x91, 0x43, 0x50});
    std::vector<float> out;
    int32_t done = 0;
    for (int32_t n : pieces) {
        std::vector<float> part = render(n);
        out.insert(out.end(), part.begin(), part.end());
        done += n;
        if (done == 200) process({0x80, 0x3C, 0x00});
    }
    engine.clearNoiseSeed();
    return out;
}

} // namespace

TEST(RenderLoop, OutputDoesNotDependOnHowRequestsAreSplit) {
    const std::vector<std::vector<int32_t>> splits = {
        {200, 312}, {1, 127, 72, 312}, {64, 64, 64, 8, 1, 311}, {7, 7, 7, 179, 512 - 200}};
    std::vector<float> reference = renderInPieces(splits[0]);
    ASSERT_FALSE(silent(reference));
    for (size_t i = 1; i < splits.size(); ++i) EXPECT_EQ(renderInPieces(splits[i]), reference) << i;
}

TEST(RenderLoop, OneSampleMixesAWholeFrame) {
    start();
    process({0x90, 0x3C, 0x64});
    render(1);
    EXPECT_EQ(engine.block.frameRemaining, 127);
    EXPECT_EQ(engine.getFrameLength(), 128);
    // Later commands do not reach the frame already mixed.
    process({0x80, 0x3C, 0x00, 0xB0, 0x78, 0x00});
    std::vector<float> rest = render(127);
    EXPECT_FALSE(silent(rest, 200));
    EXPECT_EQ(engine.block.frameRemaining, 0);
}

TEST(RenderLoop, NoteOnMidFrameIsFirstHeardAtTheNextFrame) {
    start();
    std::vector<float> first = render(64);
    process({0x90, 0x3C, 0x64});
    std::vector<float> second = render(64 + 128);
    EXPECT_TRUE(silent(first));
    EXPECT_TRUE(silent(second, 0, 2 * 64));
    EXPECT_FALSE(silent(second, 2 * 64));
}

TEST(RenderLoop, FinishedVoiceIsFreedBeforeTheMix) {
    start();
    process({0x90, 0x3C, 0x64, 0x91, 0x40, 0x64});
    render(128);
    process({0x80, 0x3C, 0x00});   // release 0: off at the next step
    render(1);
    int32_t counts[17];
    engine.getVoiceCounts(counts);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(counts[16], 1);
    EXPECT_EQ(engine.block.voiceChannel[0], -1);
}

TEST(RenderLoop, SilentUntilGlobalsAreSet) {
    start(false);
    process({0x90, 0x3C, 0x64});
    EXPECT_TRUE(silent(render(512)));
}

TEST(MasterCut, Coefficients) {
    struct Case { uint8_t low, high; float k1, k2; };
    const Case cases[] = {{0, 121, 1.0f / 16384.0f, 0.908447265625f}, {127, 127, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        start(false);
        auto g = quietGlobals();
        g[gpMasterLowCut] = c.low;
        g[gpMasterHighCut] = c.high;
        engine.setGlobals(g.data());
        EXPECT_EQ(engine.block.masterCut.lowCutCoefficient, c.k1);
        EXPECT_EQ(engine.block.masterCut.highCutCoefficient, c.k2);
    }
}

TEST(MasterCut, FullLowCutGivesDifferencesAndHighCutFollows) {
    const float input[] = {1.0f, -2.0f, 4.0f, -2.0f, 3.5f, 1.0f};
    start(false);
    auto g = quietGlobals();
    g[gpMasterLowCut] = 127;   // k1 = 1, high cut bypassed
    engine.setGlobals(g.data());
    float buffer[6];
    std::copy(std::begin(input), std::end(input), buffer);
    engine.block.masterCut.render(buffer, 3);
    const float differences[] = {1.0f, -2.0f, 3.0f, 0.0f, -0.5f, 3.0f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buffer[i], differences[i]) << i;
    EXPECT_EQ(engine.block.masterCut.highCutStateLeft, 0.0f);

    g[gpMasterHighCut] = 63;   // k2 = 0.25: b += 0.25 (h - b), per side
    engine.setGlobals(g.data());
    engine.block.masterCut.lowCutStateLeft = engine.block.masterCut.lowCutStateRight = 0.0f;
    std::copy(std::begin(input), std::end(input), buffer);
    engine.block.masterCut.render(buffer, 3);
    const float followed[] = {0.25f, -0.5f, 0.9375f, -0.375f, 0.578125f, 0.46875f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buffer[i], followed[i]) << i;
}

TEST(RenderLoop, MuteMaskKeepsAChannelOutOfTheMixOnly) {
    start();
    engine.setMuteMask(1u << 0);
    process({0x90, 0x3C, 0x64});
    std::vector<float> muted = render(256);
    int32_t counts[17];
    engine.getVoiceCounts(counts);
    process({0x91, 0x3C, 0x64});
    std::vector<float> other = render(256);
    engine.setMuteMask(0);
    EXPECT_TRUE(silent(muted));
    EXPECT_EQ(counts[0], 1);
    EXPECT_FALSE(silent(other, 2 * 128));
}

TEST(RenderLoop, StripStandsStillWithoutVoicesWhileTheMasterDelayRuns) {
    TestProgram p;
    p.channel(cpChorus) = 90;
    patchMap = buildPatchMap({p});
    engine.init(patchMap.data(), 44100);
    auto g = quietGlobals();
    g[gpDelay] = 100;
    engine.setGlobals(g.data());
    process({0x90, 0x3C, 0x64});
    render(256);
    int32_t chorusIndex = engine.block.channels[0].chorus.writeIndex;
    EXPECT_EQ(chorusIndex, 256);
    process({0x80, 0x3C, 0x00});
    render(128);   // the voice ends at this frame's start
    int32_t delayIndex = engine.block.masterDelay.writeIndex;
    render(512);
    EXPECT_EQ(engine.block.channels[0].chorus.writeIndex, chorusIndex);
    EXPECT_EQ(engine.block.masterDelay.writeIndex, delayIndex + 512);
}

TEST(RenderLoop, FrameLengthFollowsTheSampleRateWithinTheBuffers) {
    struct Case { int32_t rate, frame; };
    const Case cases[] = {{44100, 128}, {22050, 64}, {48000, 140}, {96000, 279}, {192000, 280}};
    patchMap = buildPatchMap({TestProgram{}});
    for (const Case& c : cases) {
        engine.init(patchMap.data(), c.rate);
        auto g = quietGlobals();
        engine.setGlobals(g.data());
        process({0x90, 0x3C, 0x64});
        EXPECT_EQ(engine.getFrameLength(), c.frame) << c.rate;
        std::vector<float> out = render(3 * c.frame + 1);
        EXPECT_FALSE(silent(out)) << c.rate;
        EXPECT_EQ(engine.block.frameRemaining, c.frame - 1) << c.rate;
    }
    engine.init(patchMap.data(), 44100);
}

// The coefficients that scale with the rate (voice and distortion filters, the noise filter,
// the reverb's damping and low cut) stay in their stable ranges at every rate: at their
// highest settings below 44,100 Hz they would otherwise grow to infinity and NaN.
TEST(RenderLoop, EveryRateStaysBoundedAtTheHighestCutoffs) {
    TestProgram p;
    p.params[vpOsc1] = 4;            // noise, its filter at the highest cutoff, no damping
    p.params[vpOsc1 + 2] = 127;
    p.params[vpOsc1 + 4] = 0;
    p.params[vpOsc1 + 5] = 127;
    p.params[vpOsc2] = 1;            // and a saw
    p.params[vpOsc2 + 4] = 0;
    p.params[vpOsc2 + 5] = 127;
    for (int f : {vpFilter1, vpFilter2}) {
        p.params[f] = f == vpFilter1 ? 1 : 3;   // low-pass into high-pass, serial
        p.params[f + 1] = 127;
        p.params[f + 2] = 0;         // damping 1, where the stable range is narrowest
    }
    p.params[vpFilterRouting] = 1;
    p.params[vpDistortion] = 9;      // peak filter
    p.params[vpDistortion + 2] = 127;
    p.channel(cpAux1Send) = 127;
    patchMap = buildPatchMap({p});
    auto g = quietGlobals();
    g[gpReverb] = 127;
    g[gpReverb + 1] = 127;
    g[gpReverb + 2] = 127;
    g[gpReverb + 3] = 127;
    for (int32_t rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        engine.init(patchMap.data(), rate);
        engine.setGlobals(g.data());
        process({0x90, 0x3C, 0x7F, 0x90, 0x60, 0x7F});
        float peak = 0.0f;
        for (int block = 0; block < 2 * rate / 1024; ++block)
            for (float x : render(1024)) peak = std::isfinite(x) && std::fabs(x) < 1e30f ? std::max(peak, std::fabs(x)) : 1e30f;
        EXPECT_LT(peak, 64.0f);
    }
    engine.init(patchMap.data(), 44100);
}

// The voice's gain ramps to its envelope once per frame: with frames of 190 to 256 samples
// (rates of about 66 to 88.2 kHz) a ramp of 128 steps swung past the target by nearly the
// whole way each frame, so a note struck and released frame by frame grew without bound. It
// peaks as at 44,100 Hz at every rate.
TEST(RenderLoop, VoiceGainFollowsItsEnvelopeAtEveryRate) {
    patchMap = buildPatchMap({TestProgram{}});   // instant attack and release
    auto peakAt = [&](int32_t rate) {
        engine.init(patchMap.data(), rate);
        engine.setGlobals(quietGlobals().data());
        float peak = 0.0f;
        for (int frame = 0; frame < 200; ++frame) {
            process({uint8_t(frame % 2 ? 0x80 : 0x90), 0x3C, 0x7F});
            for (float x : render(engine.getFrameLength())) peak = std::isfinite(x) ? std::max(peak, std::fabs(x)) : 1e30f;
        }
        return peak;
    };
    const float reference = peakAt(44100);
    ASSERT_GT(reference, 0.01f);
    for (int32_t rate : {48000, 64000, 66150, 80000, 88000, 88200, 90000, 96000}) {
        SCOPED_TRACE(rate);
        EXPECT_LT(peakAt(rate), reference * 1.5f);
    }
    engine.init(patchMap.data(), 44100);
}

// A NaN or an infinity in a strip's or the master chain's state is gone after the frame that
// meets it: the strip's output for that frame, or the whole mix for a master state, is
// silenced and the strip or chain starts over; the master cut keeps its coefficients, and the
// channel sounds on.
TEST(RenderLoop, NonFiniteStripOrMasterStateStartsOverWithinOneFrame) {
    TestProgram p;
    p.channel(cpAux1Send) = 60;
    p.channel(cpDistortion) = 9;       // peak filter on the strip
    p.channel(cpDistortion + 2) = 90;
    p.channel(cpBoost) = 80;
    auto g = quietGlobals();
    g[gpReverb] = 60;
    g[gpReverb + 3] = 100;
    g[gpMasterLowCut] = 20;
    g[gpMasterHighCut] = 90;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float* (*field)(SynthState&);
        float value;
        bool master;   // the frame's whole mix is silenced
    };
    const Case cases[] = {
        {"strip distortion filter", [](SynthState& s) { return &s.channels[0].distortion.filterLeft.band; }, nan, false},
        {"strip bass boost", [](SynthState& s) { return &s.channels[0].boost.y1[0]; }, inf, false},
        {"reverb comb", [](SynthState& s) { return &s.masterReverb.combState[1]; }, inf, true},
        {"reverb low cut", [](SynthState& s) { return &s.masterReverb.outputState[0]; }, nan, true},
        {"master low cut", [](SynthState& s) { return &s.masterCut.lowCutStateRight; }, nan, true},
        {"master high cut", [](SynthState& s) { return &s.masterCut.highCutStateLeft; }, -inf, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        patchMap = buildPatchMap({p});
        engine.init(patchMap.data(), 44100);
        engine.setGlobals(g.data());
        const MasterCut cut = engine.block.masterCut;
        process({0x90, 0x3C, 0x64});
        render(128 * 4);
        *c.field(engine.block) = c.value;
        std::vector<float> out = render(128);
        for (float x : out) ASSERT_TRUE(std::isfinite(x));
        if (c.master) {
            EXPECT_TRUE(silent(out));
        }
        EXPECT_TRUE(std::isfinite(*c.field(engine.block)));
        EXPECT_EQ(engine.block.masterCut.lowCutCoefficient, cut.lowCutCoefficient);
        EXPECT_EQ(engine.block.masterCut.highCutCoefficient, cut.highCutCoefficient);
        EXPECT_EQ(engine.block.voiceChannel[0], 0);   // the voice plays on
        out = render(128 * 8);
        for (float x : out) ASSERT_TRUE(std::isfinite(x));
        EXPECT_FALSE(silent(out));
    }
}

// Strips whose compressors and shelves run side by side still fail one by one: a NaN in one
// channel's compressor starts that strip over and leaves the other channels' sound as it was
// (the failing channel is muted, so the mix must equal a run without the NaN), at every
// vector level.
TEST(RenderLoop, NonFiniteStripStateStartsOverOnlyItsChannel) {
    TestProgram p;
    uint8_t* c = p.params.data() + voiceParamCount;
    c[cpCompressor] = 1;        // peak
    c[cpCompressor + 1] = 1;    // linked
    c[cpCompressor + 4] = 30;   // threshold
    c[cpCompressor + 5] = 100;  // ratio
    c[cpBoost] = 80;
    patchMap = buildPatchMap({p});
    for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
        std::vector<float> runs[2];
        for (int fault = 0; fault < 2; ++fault) {
            engine.init(patchMap.data(), 44100);
            auto g = quietGlobals();
            engine.setGlobals(g.data());
            engine.simdLevel = level;
            engine.setMuteMask(1u << 2);
            process({0x90, 0x3C, 0x64, 0x91, 0x40, 0x64, 0x92, 0x43, 0x64});
            runs[fault] = render(128 * 4);
            if (fault) engine.block.channels[2].compressor.gainEnvelope[1] = std::numeric_limits<float>::quiet_NaN();
            const std::vector<float> rest = render(128 * 8);
            runs[fault].insert(runs[fault].end(), rest.begin(), rest.end());
            EXPECT_TRUE(std::isfinite(engine.block.channels[2].compressor.gainEnvelope[1]));
            EXPECT_EQ(engine.block.voiceChannel[2], 2);   // the voice plays on
        }
        EXPECT_FALSE(silent(runs[0]));
        EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), sizeof(float) * runs[0].size()), 0) << "level " << level;
    }
    engine.setMuteMask(0);
}

// The whole engine at each instruction set of the lane kernels this processor runs, on
// programs that use every lane kernel (noise, sine, FM, filters in every routing) on several
// channels at once: the same bits as the scalar lanes.
TEST(RenderLoop, EveryLaneLevelRendersTheSameBits) {
    std::vector<TestProgram> programs(3);
    const float modes[3][3] = {{4, 3, 5}, {5, 4, 1}, {3, 2, 4}};   // oscillators 1-3
    for (int k = 0; k < 3; ++k) {
        TestProgram& p = programs[size_t(k)];
        for (int o = 0; o < 3; ++o) {
            p.params[size_t(vpOsc1 + 6 * o)] = uint8_t(modes[k][o]);
            p.params[size_t(vpOsc1 + 6 * o + 5)] = uint8_t(60 + 10 * o);
        }
        p.params[vpOsc3 + 1] = uint8_t(k & 1);   // ring modulation
        p.params[vpFilter1] = uint8_t(1 + k);
        p.params[vpFilter1 + 1] = 70;
        p.params[vpFilter2] = uint8_t(5 - k);
        p.params[vpFilter2 + 1] = 50;
        p.params[vpFilterRouting] = uint8_t(k == 0 ? 0 : k == 1 ? 2 : 3);
    }
    patchMap = buildPatchMap(programs);
    std::vector<float> reference;
    for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
        engine.setNoiseSeed(7);
        engine.init(patchMap.data(), 44100);
        auto g = quietGlobals();
        engine.setGlobals(g.data());
        engine.simdLevel = level;
        for (int c = 0; c < 3; ++c) {
            process({uint8_t(0xC0 | c), uint8_t(c)});
            for (int note = 40; note < 64; note += 5) process({uint8_t(0x90 | c), uint8_t(note + c), 100});
        }
        std::vector<float> out = render(128 * 30);
        if (level == 0) reference = out;
        else EXPECT_EQ(std::memcmp(out.data(), reference.data(), sizeof(float) * out.size()), 0) << "level " << level;
    }
    EXPECT_FALSE(silent(reference));
}

// Modules whose parameters stay the same keep their settings from frame to frame: the same
// bits as setting every module every frame, through controller moves that change only the
// voice transpose (the oscillators' parameters stay, their pitch does not), only a strip's
// compressor or only a colour, an LFO that moves a cutoff every frame, all sound off, a
// program change and a reset.
TEST(RenderLoop, KeptSettingsEqualSettingEveryFrame) {
    std::vector<TestProgram> programs(2);
    for (TestProgram& p : programs) {
        p.params[vpOsc2] = 1;                       // triangle/saw beside the sine
        p.params[vpOsc2 + 5] = 80;
        p.params[vpFilter1] = 1;
        p.params[vpFilter1 + 1] = 60;
        p.params[vpLfo1 + 3] = 90;                  // rate
        p.params[vpLfo1 + 6] = 40;                  // amplify
        uint8_t* c = p.params.data() + voiceParamCount;
        c[cpCompressor] = 1;                        // on
        c[cpCompressor + 4] = 40;                   // threshold
        c[cpCompressor + 5] = 100;                  // ratio
        p.entries = {{msController1, 100, vpTranspose},
                     {msController1 + 1, 90, vpOsc2 + 4},
                     {msController1 + 2, 20, uint8_t(voiceParamCount + cpCompressor + 4)},
                     {msLfo1, 100, vpFilter1 + 1}};
    }
    programs[1].params[vpOsc1] = 4;                 // noise
    patchMap = buildPatchMap(programs);
    const std::vector<std::pair<int, std::vector<uint8_t>>> script = {
        {0, {0x90, 60, 100, 0x91, 64, 90}}, {5, {0xB0, 1, 40}},     {9, {0xB0, 3, 90}},
        {12, {0xB1, 2, 127}},               {15, {0xB0, 120, 0}},   {16, {0x90, 60, 100}},
        {20, {0xC1, 1}},                    {21, {0x91, 64, 90}},   {26, {0x80, 60, 0}},
        {28, {0xFF}},                       {29, {0x90, 62, 100}},  {33, {0xB0, 1, 0}},
    };
    std::vector<float> runs[2];
    for (int keep = 0; keep < 2; ++keep) {
        engine.setNoiseSeed(3);
        engine.init(patchMap.data(), 44100);
        auto g = quietGlobals();
        engine.setGlobals(g.data());
        size_t next = 0;
        for (int frame = 0; frame < 40; ++frame) {
            for (; next < script.size() && script[next].first == frame; ++next) {
                process(script[next].second);
                if (script[next].second[0] == 0xFF) engine.setGlobals(g.data());
            }
            if (!keep) engine.voicesApplied = engine.channelsApplied = 0;
            std::vector<float> part = render(128);
            runs[keep].insert(runs[keep].end(), part.begin(), part.end());
        }
        engine.clearNoiseSeed();
    }
    EXPECT_FALSE(silent(runs[0]));
    EXPECT_EQ(std::memcmp(runs[1].data(), runs[0].data(), sizeof(float) * runs[0].size()), 0);
}
