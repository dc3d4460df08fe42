// The voice: its own parameter conversions, note on with and without key sync, and a
// releasing voice taken by a new note.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/engine_state.h"
#include "synth/synth_engine.h"
#include "tests/support/patch_builder.h"

namespace {

std::vector<uint8_t> patchMap;

void process(std::vector<uint8_t> bytes) {
    bytes.push_back(0xFD);
    SynthEngine::processCommands(bytes.data());
}

void renderFrames(int frames) {
    std::vector<float> out(size_t(2 * 128 * frames));
    SynthEngine::render(out.data(), 128 * frames);
}

void startEngine(const std::vector<TestProgram>& programs) {
    patchMap = buildPatchMap(programs);
    SynthEngine::init(patchMap.data(), 44100);
    auto g = quietGlobals();
    SynthEngine::setGlobals(g.data());
}

VoiceParams defaultParams() {
    TestProgram p;
    VoiceParams params{};
    for (int i = 0; i < voiceParamCount; ++i) params.value[i] = p.params[size_t(i)];
    return params;
}

Voice voice;   // static storage, zeroed like the engine's

} // namespace

TEST(Voice, OwnParameterConversions) {
    startEngine({TestProgram{}});
    voice.init();
    struct Case {
        float routing; int32_t routed;
        float balance; float gain1, gain2;
        float panning; float left, right;
    };
    const Case cases[] = {
        {1.5f, 2, 64.0f, 1.0f, 1.0f, 64.0f, 0.70711f, 0.70711f},
        {2.5f, 2, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f},
        {0.5f, 0, 127.0f, 1.0f / 64.0f, 1.0f, 127.0f, 0.08839f, 0.99609f},
        {3.0f, 3, 63.5f, 1.0078125f, 1.0f, 128.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        VoiceParams p = defaultParams();
        p.value[vpFilterRouting] = c.routing;
        p.value[vpFilterBalance] = c.balance;
        p.value[vpPanning] = c.panning;
        voice.set(p);
        EXPECT_EQ(voice.filterRouting, c.routed) << c.routing;
        EXPECT_EQ(voice.filter1Gain, c.gain1) << c.balance;
        EXPECT_EQ(voice.filter2Gain, c.gain2) << c.balance;
        EXPECT_NEAR(voice.gainLeft, c.left, 1e-5f) << c.panning;
        EXPECT_NEAR(voice.gainRight, c.right, 1e-5f) << c.panning;
    }
}

TEST(Voice, TransposeMovesEveryOscillator) {
    startEngine({TestProgram{}});
    VoiceParams p = defaultParams();
    voice.init();
    voice.set(p);
    voice.noteOn(60, 100);
    int32_t base[3];
    for (int o = 0; o < 3; ++o) base[o] = voice.oscillators[o].phaseInc;
    p.value[vpTranspose] = 76.0f;
    voice.set(p);
    EXPECT_EQ(voice.transpose, 12.0f);
    for (int o = 0; o < 3; ++o) {
        EXPECT_EQ(voice.oscillators[o].note, 72.0f);
        EXPECT_EQ(voice.oscillators[o].phaseInc, 2 * base[o]);
    }
}

TEST(Voice, KeySyncRestartsOscillatorPhases) {
    for (uint8_t sync : {uint8_t(0), uint8_t(1)}) {
        TestProgram p;
        p.maxPoly = 1;   // the second note takes the same voice
        p.params[vpKeySync] = sync;
        p.params[vpOsc2] = 1;   // a second running oscillator
        p.params[vpOsc2 + 5] = 50;
        startEngine({p});
        process({0x90, 0x3C, 0x64});
        renderFrames(2);
        const Voice& v = synthState.voices[0];
        uint32_t running[2] = {v.oscillators[0].phase, v.oscillators[1].phase};
        ASSERT_NE(running[0], 0u);
        process({0x80, 0x3C, 0x00, 0x90, 0x3C, 0x64});
        ASSERT_EQ(synthState.voiceChannel[0], 0);
        for (int o = 0; o < 2; ++o)
            EXPECT_EQ(v.oscillators[o].phase, sync ? 0u : running[o]) << int(sync);
    }
}

TEST(Voice, ReleasingVoiceAttacksFromItsLevelAndRampsItsGain) {
    TestProgram p;
    p.maxPoly = 1;
    p.params[vpEnv1 + 4] = 64;   // release: factor 0.9779 per frame
    p.params[vpEnv1] = 64;       // attack: +2 per frame
    startEngine({p});
    process({0x90, 0x3C, 0x64});
    renderFrames(80);            // attack done, sustaining at 127
    process({0x80, 0x3C, 0x00});
    renderFrames(10);
    const Voice& v = synthState.voices[0];
    ASSERT_EQ(v.envelopes[0].state, int32_t(EnvelopeState::release));
    float level = v.envelopes[0].level;
    float gain = v.currentGain;
    ASSERT_LT(level, 127.0f);

    process({0x90, 0x3E, 0x64});
    EXPECT_EQ(synthState.voiceChannel[0], 0);
    EXPECT_EQ(v.envelopes[0].state, int32_t(EnvelopeState::attack));
    EXPECT_EQ(v.envelopes[0].level, level);
    EXPECT_EQ(v.currentGain, gain);
    renderFrames(1);
    EXPECT_EQ(v.envelopes[0].level, level + 2.0f);
    // The ramp lands on the new envelope output at the end of the 128-sample frame.
    EXPECT_NEAR(v.currentGain, v.envelopes[0].output / 128.0f, 1e-6f);
}

TEST(Voice, SilentOscillatorsStillRunTheEnvelopes) {
    TestProgram p;
    p.params[vpOsc1] = 0;
    p.params[vpEnv1 + 3] = 0;   // sustainTime 0: fades while held
    startEngine({p});
    process({0x90, 0x3C, 0x64});
    std::vector<float> out(2 * 128);
    SynthEngine::render(out.data(), 128);
    for (float x : out) ASSERT_EQ(x, 0.0f);
    int frames = 1;
    while (synthState.voiceChannel[0] == 0 && frames < 2000) {
        SynthEngine::render(out.data(), 128);
        ++frames;
    }
    EXPECT_EQ(synthState.voiceChannel[0], -1);
    EXPECT_GT(frames, 10);
}

// Two voices rendered as a pair give the channel buffer and voice states of rendering them one
// after the other, whatever their filter routings (single, parallel, serial).
TEST(Voice, PairRendersLikeTwoVoicesInTurn) {
    startEngine({TestProgram{}});
    const float routings[][2] = {{0, 0}, {0, 2}, {2, 3}, {3, 0}};
    for (const auto& routing : routings) {
        Voice first[2], paired[2];
        for (int k = 0; k < 2; ++k) {
            VoiceParams p = defaultParams();
            p.value[vpOsc1] = float(1 + k);       // triangle/saw, then pulse
            p.value[vpOsc1 + 5] = 90.0f;
            p.value[vpFilter1] = float(1 + 2 * k);
            p.value[vpFilter1 + 1] = 70.0f;
            p.value[vpFilter2] = 2.0f;
            p.value[vpFilter2 + 1] = 40.0f;
            p.value[vpFilterRouting] = routing[k];
            p.value[vpPanning] = 30.0f + 60.0f * float(k);
            Voice& v = first[k];
            v.init();
            v.set(p);
            v.noteOn(48 + 7 * k, 100);
            v.tick();
            paired[k] = v;
        }
        std::vector<float> expected(256, 0.25f), actual = expected, voiceBuffer(128),
            pairBuffer(128), filter2Buffer(128);
        for (int frame = 0; frame < 3; ++frame) {
            first[0].render(expected.data(), voiceBuffer.data(), filter2Buffer.data(), 128);
            first[1].render(expected.data(), voiceBuffer.data(), filter2Buffer.data(), 128);
            Voice::renderPair(paired[0], paired[1], actual.data(), voiceBuffer.data(),
                              pairBuffer.data(), filter2Buffer.data(), 128);
        }
        ASSERT_EQ(actual, expected) << routing[0] << " " << routing[1];
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(std::memcmp(&paired[k], &first[k], sizeof(Voice)), 0) << routing[0] << " " << k;
        }
    }
}
