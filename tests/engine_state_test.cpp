// Parameter build: program bytes, modulation entries, the clamp after every entry, and the
// channel strip's gains from its parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "synth/channel.h"
#include "synth/modules/dsp.h"
#include "synth/engine_state.h"
#include "synth/modules/dsp.h"
#include "tests/support/patch_builder.h"

namespace {

DspContext dsp;   // the modules' shared context, as an engine owns it

std::vector<uint8_t> programBytes(const TestProgram& p) { return p.bytes(); }

VoiceParams voiceBuild(const TestProgram& p, const float* sources) {
    std::vector<uint8_t> bytes = programBytes(p);
    VoiceParams params{};
    buildVoiceParams(SoundProgram{bytes.data()}, sources, params);
    return params;
}

ChannelParams channelBuild(const TestProgram& p, const uint8_t* controllers) {
    std::vector<uint8_t> bytes = programBytes(p);
    ChannelParams params{};
    buildChannelParams(SoundProgram{bytes.data()}, controllers, params);
    return params;
}

} // namespace

TEST(ParameterBuild, ClampKeepsRangeAndTurnsNegativeIntoPlusZero) {
    struct Case { float in, out; };
    const Case cases[] = {{-3.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, 0.0f}, {64.25f, 64.25f},
                          {128.0f, 128.0f}, {128.5f, 128.0f}, {1e30f, 128.0f}};
    for (const Case& c : cases) {
        float r = clampParameter(c.in);
        EXPECT_EQ(floatBits(r), floatBits(c.out)) << c.in;
    }
}

TEST(ParameterBuild, VoiceSourcesAndClampAfterEveryEntry) {
    float sources[voiceSourceCount] = {};
    sources[msVelocity] = 100.0f;
    sources[msController1 + 2] = 40.0f;   // controller 3
    sources[msEnvelope2] = 32.0f;
    sources[msLfo1] = -16.0f;

    TestProgram p;
    p.params[vpEnv1 + 5] = 0;                        // amplify 0, velocity at amount 127
    p.entries.push_back({msVelocity, 127, vpEnv1 + 5});
    p.params[40] = 200;                              // unmodulated: kept as it is
    p.params[41] = 200;                              // amount 64 still clamps
    p.entries.push_back({msVelocity, 64, 41});
    p.params[vpFilter1 + 1] = 10;                    // -20 clamps to +0, then +10
    p.entries.push_back({msController1 + 2, 0, vpFilter1 + 1});
    p.entries.push_back({msEnvelope2, 84, vpFilter1 + 1});
    p.params[vpFilter2 + 1] = 120;                   // 120 + 16 = 136 -> 128, then -16 -> 112
    p.entries.push_back({msLfo1, 0, vpFilter2 + 1});
    p.entries.push_back({msLfo1, 128, vpFilter2 + 1});
    p.params[vpPanning] = 64;                        // destinations 59.. and 84.. are not voice ones
    p.entries.push_back({msVelocity, 127, 59});
    p.entries.push_back({msVelocity, 127, 84});
    p.entries.push_back({msVelocity, 127, 255});

    VoiceParams v = voiceBuild(p, sources);
    EXPECT_EQ(v.value[vpEnv1 + 5], 98.4375f);
    EXPECT_EQ(v.value[40], 200.0f);
    EXPECT_EQ(v.value[41], 128.0f);
    EXPECT_EQ(v.value[vpFilter1 + 1], 10.0f);
    EXPECT_EQ(v.value[vpFilter2 + 1], 112.0f);
    EXPECT_EQ(v.value[vpPanning], 64.0f);

    sources[msVelocity] = 127.0f;
    EXPECT_EQ(voiceBuild(p, sources).value[vpEnv1 + 5], 125.015625f);
}

TEST(ParameterBuild, NoteSourceIsTwicePitchFromNote48) {
    // amount 72 scales by 1/8; sources 12 and above all read the note.
    struct Case { int note; float expected; };
    const Case cases[] = {{0, 50.0f - 12.0f}, {48, 50.0f}, {127, 50.0f + 19.75f}};
    for (uint8_t source : {uint8_t(msNote), uint8_t(200)}) {
        TestProgram p;
        p.params[vpTranspose] = 50;
        p.entries.push_back({source, 72, vpTranspose});
        for (const Case& c : cases) {
            float sources[voiceSourceCount] = {};
            sources[msNote] = float(2 * (c.note - 48));
            EXPECT_EQ(voiceBuild(p, sources).value[vpTranspose], c.expected) << c.note;
        }
    }
}

// From the build of the frame before (other sources), rebuilding only the modulated
// parameters gives the full build's bits and names exactly the parameters whose bits moved.
TEST(ParameterBuild, RebuildOfModulatedParametersIsTheFullBuild) {
    TestProgram p;
    p.params[vpFilter1 + 1] = 10;
    p.entries.push_back({msEnvelope1, 0, vpFilter1 + 1});    // clamps to +0 ...
    p.entries.push_back({msLfo1, 96, vpFilter1 + 1});        // ... then moves again
    p.entries.push_back({msVelocity, 64, vpOsc2 + 5});       // amount 64: the clamp alone
    p.params[vpOsc2 + 5] = 200;
    p.entries.push_back({msController1 + 3, 127, vpPanning});
    p.entries.push_back({200, 60, vpTranspose});             // reads the note
    p.entries.push_back({msLfo2, 127, 58});                  // the last voice parameter
    p.entries.push_back({msLfo2, 127, 59});                  // a channel one
    p.entries.push_back({msEnvelope2, 127, 255});
    const std::vector<uint8_t> bytes = p.bytes();
    const SoundProgram program{bytes.data()};
    struct Frame { float velocity, controller4, envelope1, envelope2, lfo1, lfo2, note; };
    const Frame frames[] = {
        {100, 0, 0, 0, 0, 0, 24},
        {100, 0, 12.5f, 3, -20, 1, 24},      // filter cutoff, keySync
        {100, 0, 12.5f, 9, -20, 1, 24},      // only a source of destination 255
        {100, 64, 12.5f, 9, -20, -0.0f, 24},  // panning and keySync
        {1, 64, 200, 9, 70, 128, -96},       // all at once
        {1, 64, 200, 9, 70, 128, -96},       // nothing
    };
    VoiceParams last{};
    for (size_t f = 0; f < std::size(frames); ++f) {
        const Frame& x = frames[f];
        float sources[voiceSourceCount] = {x.velocity, 0, 0, 0, x.controller4, 0, 0, 0,
                                           x.envelope1, x.envelope2, x.lfo1, x.lfo2, x.note};
        VoiceParams full{};
        buildVoiceParams(program, sources, full);
        if (f > 0) {
            VoiceParams rebuilt = last;
            const uint64_t changed = rebuildVoiceParams(program, sources, rebuilt);
            uint64_t moved = 0;
            for (int i = 0; i < voiceParamCount; ++i) {
                EXPECT_EQ(floatBits(rebuilt.value[i]), floatBits(full.value[i])) << f << " " << i;
                moved |= uint64_t(floatBits(full.value[i]) != floatBits(last.value[i])) << i;
            }
            EXPECT_EQ(changed, moved) << f;
        }
        last = full;
    }
}

TEST(ParameterBuild, ChannelTakesControllersOnlyAndSkipsOtherSourcesUnclamped) {
    uint8_t controllers[7] = {0, 0, 0, 0, 0, 0, 103};
    TestProgram p;
    p.channel(cpChannelVolume) = 0;
    p.entries.push_back({msController7, 127, 59});
    p.channel(cpAux1Send) = 200;                    // envelope, LFO, note and velocity: skipped
    for (uint8_t source : {uint8_t(msVelocity), uint8_t(msEnvelope1), uint8_t(msLfo2), uint8_t(msNote)})
        p.entries.push_back({source, 0, 60});
    p.channel(cpAux2Send) = 50;                     // a voice destination is not a channel one
    p.entries.push_back({msController7, 127, 2});
    p.entries.push_back({msController7, 127, 84});

    ChannelParams c = channelBuild(p, controllers);
    EXPECT_EQ(c.value[cpChannelVolume], 101.390625f);
    EXPECT_EQ(c.value[cpAux1Send], 200.0f);
    EXPECT_EQ(c.value[cpAux2Send], 50.0f);

    controllers[6] = 127;
    EXPECT_EQ(channelBuild(p, controllers).value[cpChannelVolume], 125.015625f);
}

TEST(ChannelStrip, GainsFollowVolumeAndFxOrderRounds) {
    static Channel channel;   // large: static storage like the engine's
    struct Case { float volume, aux1, aux2, fxOrder; float volumeGain, aux1Gain, aux2Gain; int32_t order; };
    const Case cases[] = {
        {101.390625f, 23, 32, 0.5f, 0.47527f, 0.05124f, 0.07129f, 0},
        {125.015625f, 0, 0, 1.5f, 0.58601f, 0.0f, 0.0f, 2},
        {0, 100, 100, 1.0f, 0.0f, 0.0f, 0.0f, 1},   // sends include the volume
    };
    for (const Case& c : cases) {
        ChannelParams params{};
        params.value[cpChannelVolume] = c.volume;
        params.value[cpAux1Send] = c.aux1;
        params.value[cpAux2Send] = c.aux2;
        params.value[cpFxOrder] = c.fxOrder;
        params.value[cpChorus] = 64;
        params.value[cpCompressor] = 4;
        channel.set(params, dsp);
        EXPECT_NEAR(channel.volumeGain, c.volumeGain, 5e-6f);
        EXPECT_NEAR(channel.aux1Gain, c.aux1Gain, 5e-6f);
        EXPECT_NEAR(channel.aux2Gain, c.aux2Gain, 5e-6f);
        EXPECT_EQ(channel.fxOrder, c.order);
    }
}
