// The voice: its own parameter conversions, note on with and without key sync, and a
// releasing voice taken by a new note.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "synth/engine_state.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/mix_lanes.h"
#include "synth/synth_engine.h"
#include "tests/support/command_stream.h"
#include "tests/support/patch_builder.h"

namespace {

SynthEngine engine;   // zeroed static storage, as the piece keeps its engine

std::vector<uint8_t> patchMap;

void process(std::vector<uint8_t> bytes) { sendCommands(engine, std::move(bytes)); }

void renderFrames(int frames) {
    std::vector<float> out(size_t(2 * 128 * frames));
    engine.render(out.data(), 128 * frames);
}

void startEngine(const std::vector<TestProgram>& programs) {
    patchMap = buildPatchMap(programs);
    engine.init(patchMap.data(), 44100);
    auto g = quietGlobals();
    engine.setGlobals(g.data());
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
    voice.init(engine.dsp);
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
        voice.set(p, engine.dsp);
        EXPECT_EQ(voice.filterRouting, c.routed) << c.routing;
        EXPECT_EQ(voice.filter1Gain, c.gain1) << c.balance;
        EXPECT_EQ(voice.filter2Gain, c.gain2) << c.balance;
        EXPECT_NEAR(voice.gainLeft, c.left, 1e-5f) << c.panning;
        EXPECT_NEAR(voice.gainRight, c.right, 1e-5f) << c.panning;
    }
}

// An update from the parameters the voice was last set from leaves every module whose
// parameters stay as it is and sets the others from what changed: the voice and its
// parameters come out as a full update (nothing applied) makes them, bit for bit, frame by
// frame through notes, controller moves and a program change.
TEST(Voice, UpdateFromTheLastParametersIsTheFullUpdate) {
    TestProgram a;
    a.params[vpLfo1] = 3;                 // sine LFO 1 moving pitch, detune and volume
    a.params[vpLfo1 + 3] = 90;
    a.params[vpLfo1 + 6] = 20;
    a.entries.push_back({msLfo1, 80, vpOsc1 + 2});
    a.entries.push_back({msLfo1, 40, vpOsc2 + 3});
    a.params[vpOsc2] = 1;
    a.params[vpOsc2 + 5] = 60;
    a.entries.push_back({msEnvelope1, 30, vpOsc1 + 5});
    a.params[vpEnv2 + 1] = 60;            // envelope 2 decays to 40: the filter's cutoff
    a.params[vpEnv2 + 2] = 40;
    a.params[vpFilter1] = 1;
    a.params[vpFilter1 + 1] = 50;
    a.entries.push_back({msEnvelope2, 90, vpFilter1 + 1});
    a.entries.push_back({msVelocity, 70, vpPanning});
    a.entries.push_back({msController1, 100, vpFilterBalance});
    a.entries.push_back({msController1 + 1, 127, vpFilterRouting});
    a.entries.push_back({msController1 + 1, 127, vpKeySync});
    TestProgram b = a;                    // a second program moving the rest
    b.params[vpLfo2] = 1;                 // triangle LFO 2 moving the voice transpose and color
    b.params[vpLfo2 + 3] = 100;
    b.params[vpLfo2 + 6] = 8;
    b.entries.push_back({msLfo2, 127, vpTranspose});
    b.entries.push_back({msLfo2, 0, vpOsc3 + 4});
    b.entries.push_back({msEnvelope2, 20, vpEnv1 + 4});
    b.entries.push_back({msEnvelope2, 110, vpLfo1 + 3});
    b.entries.push_back({msLfo1, 127, vpDistortion + 2});
    b.params[vpFilter2] = 3;
    b.entries.push_back({msLfo2, 127, vpFilter2 + 2});
    startEngine({a, b});
    const SoundProgram programs[2] = {findProgram(patchMap.data(), 0), findProgram(patchMap.data(), 1)};
    static Voice reference;
    voice.init(engine.dsp);
    VoiceParams params{};
    ChannelControls controls{};
    for (int frame = 0; frame < 48; ++frame) {
        if (frame == 0) voice.noteOn(60, 100, engine.dsp);
        if (frame == 12) controls.controller[0] = 90;
        if (frame == 16) controls.controller[1] = 1;   // parallel routing, key sync
        if (frame == 20) voice.noteOn(67, 30, engine.dsp);
        if (frame == 36) voice.noteOff();
        const SoundProgram program = programs[frame >= 28];
        reference = voice;
        VoiceParams referenceParams = params;
        reference.update(referenceParams, program, controls, engine.dsp);
        voice.update(params, program, controls, engine.dsp, frame > 0);
        EXPECT_EQ(std::memcmp(&voice, &reference, sizeof(Voice)), 0) << frame;
        EXPECT_EQ(std::memcmp(&params, &referenceParams, sizeof params), 0) << frame;
        voice.tick(engine.dsp);
    }
}

TEST(Voice, TransposeMovesEveryOscillator) {
    startEngine({TestProgram{}});
    VoiceParams p = defaultParams();
    voice.init(engine.dsp);
    voice.set(p, engine.dsp);
    voice.noteOn(60, 100, engine.dsp);
    int32_t base[3];
    for (int o = 0; o < 3; ++o) base[o] = voice.oscillators[o].phaseInc;
    p.value[vpTranspose] = 76.0f;
    voice.set(p, engine.dsp);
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
        const Voice& v = engine.block.voices[0];
        uint32_t running[2] = {v.oscillators[0].phase, v.oscillators[1].phase};
        ASSERT_NE(running[0], 0u);
        process({0x80, 0x3C, 0x00, 0x90, 0x3C, 0x64});
        ASSERT_EQ(engine.block.voiceChannel[0], 0);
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
    const Voice& v = engine.block.voices[0];
    ASSERT_EQ(v.envelopes[0].state, int32_t(EnvelopeState::release));
    float level = v.envelopes[0].level;
    float gain = v.currentGain;
    ASSERT_LT(level, 127.0f);

    process({0x90, 0x3E, 0x64});
    EXPECT_EQ(engine.block.voiceChannel[0], 0);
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
    engine.render(out.data(), 128);
    for (float x : out) ASSERT_EQ(x, 0.0f);
    int frames = 1;
    while (engine.block.voiceChannel[0] == 0 && frames < 2000) {
        engine.render(out.data(), 128);
        ++frames;
    }
    EXPECT_EQ(engine.block.voiceChannel[0], -1);
    EXPECT_GT(frames, 10);
}

// A group of voices made together, then mixed in turn, gives the channel buffer and voice
// states of rendering them one after the other, whatever their filter routings (single,
// parallel, serial) and filter modes (off included).
TEST(Voice, GroupRendersLikeVoicesInTurn) {
    startEngine({TestProgram{}});
    struct Case {
        int n;
        float routing[maxVoiceGroup];
        float mode1[maxVoiceGroup];
    };
    const Case cases[] = {
        {1, {0}, {1}}, {2, {0, 0}, {1, 3}}, {3, {0, 2, 0}, {5, 1, 0}},
        {4, {0, 0, 0, 0}, {1, 2, 3, 4}}, {4, {3, 0, 2, 0}, {1, 1, 3, 5}},
        {4, {2, 2, 3, 3}, {0, 4, 0, 2}},
    };
    for (const Case& c : cases) {
        Voice inTurn[maxVoiceGroup], grouped[maxVoiceGroup];
        for (int k = 0; k < c.n; ++k) {
            VoiceParams p = defaultParams();
            p.value[vpOsc1] = float(1 + k % 2);   // triangle/saw or pulse
            p.value[vpOsc1 + 5] = 90.0f;
            p.value[vpFilter1] = c.mode1[k];
            p.value[vpFilter1 + 1] = 60.0f + 10.0f * float(k);
            p.value[vpFilter2] = 2.0f;
            p.value[vpFilter2 + 1] = 40.0f;
            p.value[vpFilterRouting] = c.routing[k];
            p.value[vpPanning] = 30.0f + 20.0f * float(k);
            Voice& v = inTurn[k];
            v.init(engine.dsp);
            v.set(p, engine.dsp);
            v.noteOn(48 + 7 * k, 100, engine.dsp);
            v.tick(engine.dsp);
            grouped[k] = v;
        }
        std::vector<float> expected(256, 0.25f), actual = expected, voiceBuffer(128),
            filter2Buffer(128);
        std::vector<std::vector<float>> signals(2 * maxVoiceGroup, std::vector<float>(128));
        Voice* group[maxVoiceGroup];
        float* buffers[maxVoiceGroup];
        float* filter2Buffers[maxVoiceGroup];
        for (int k = 0; k < c.n; ++k) {
            group[k] = &grouped[k];
            buffers[k] = signals[size_t(k)].data();
            filter2Buffers[k] = signals[size_t(maxVoiceGroup + k)].data();
        }
        for (int frame = 0; frame < 3; ++frame) {
            for (int k = 0; k < c.n; ++k)
                inTurn[k].render(expected.data(), voiceBuffer.data(), filter2Buffer.data(), 128);
            Voice::renderGroup(group, buffers, filter2Buffers, c.n, 128);
            for (int k = 0; k < c.n; ++k) grouped[k].mixInto(actual.data(), buffers[k], 128);
        }
        ASSERT_EQ(actual, expected) << "case of " << c.n << " routing " << c.routing[0];
        for (int k = 0; k < c.n; ++k)
            EXPECT_EQ(std::memcmp(&grouped[k], &inTurn[k], sizeof(Voice)), 0) << c.n << " " << k;
    }
}

// Every voice of a frame through the lane kernels, at each instruction set this processor
// runs, and mixed as a group, gives the channel buffer and voice states of rendering the
// voices one after the other with the reference code: a table of patches over every oscillator mode (ring
// modulation too, colours from 0 to 128), filter routing and mode (off and the pass-through values
// included).
TEST(Voice, LanesRenderLikeVoicesInTurnAtEveryLevel) {
    startEngine({TestProgram{}});
    struct Patch {
        float osc[3];       // modes of oscillators 1-3
        float ring3;        // ring modulation of oscillator 3
        float color;
        float routing;
        float mode1, mode2;
        float distortion;
        float volume1 = 70.0f;   // of oscillator 1: at 0 a buffer's first signal holds -0s
    };
    const Patch patches[] = {
        {{1, 0, 0}, 0, 64, 0, 1, 0, 0},    {{2, 1, 0}, 0, 20, 2, 3, 2, 1},
        {{3, 0, 5}, 0, 64, 3, 4, 5, 0},    {{4, 0, 0}, 0, 100, 2, 0, 1, 2},
        {{1, 2, 3}, 1, 90, 3, 5, 0, 0},    {{5, 4, 5}, 0, 64, 0, 6, 3, 3},
        {{3, 3, 4}, 1, 10, 2, 2, 7, 1},    {{4, 5, 2}, 1, 127, 3, 0, 4, 0},
        {{2, 0, 1}, 0, 64, 2, 1, 1, 0},    {{0, 0, 0}, 0, 64, 3, 3, 3, 0},
        {{1, 2, 1}, 1, 0, 0, 1, 0, 0},     {{2, 1, 2}, 1, 127.99f, 3, 2, 1, 0},
        {{2, 2, 1}, 0, 128, 0, 1, 0, 0},
        {{4, 0, 0}, 0, 64, 0, 0, 0, 0, 0.0f}, {{2, 0, 0}, 0, 64, 0, 0, 0, 0, 0.0f},
        {{0, 1, 4}, 0, 30, 0, 0, 0, 0, 0.0f},
    };
    constexpr int patchCount = int(sizeof patches / sizeof patches[0]);
    for (const int n : {1, 3, 6, 11, voiceCount}) {
        std::vector<Voice> inTurn(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            const Patch& pt = patches[k % patchCount];
            VoiceParams p = defaultParams();
            for (int o = 0; o < 3; ++o) {
                p.value[vpOsc1 + 6 * o] = pt.osc[o];
                p.value[vpOsc1 + 6 * o + 3] = float(64 + 9 * o);
                p.value[vpOsc1 + 6 * o + 4] = pt.color;
                p.value[vpOsc1 + 6 * o + 5] = 70.0f + float(10 * o);
            }
            p.value[vpOsc3 + 1] = pt.ring3;
            p.value[vpOsc1 + 5] = pt.volume1;
            p.value[vpFilter1] = pt.mode1;
            p.value[vpFilter1 + 1] = 50.0f + float(k);   // stable: a NaN's sign is the compiler's choice
            p.value[vpFilter1 + 2] = 90.0f;
            p.value[vpFilter2] = pt.mode2;
            p.value[vpFilter2 + 1] = 70.0f;
            p.value[vpFilterRouting] = pt.routing;
            p.value[vpFilterBalance] = float(30 + 5 * k);
            p.value[vpDistortion] = pt.distortion;
            p.value[vpDistortion + 1] = 80.0f;
            p.value[vpPanning] = float(4 * k);
            Voice& v = inTurn[size_t(k)];
            v.init(engine.dsp);
            v.set(p, engine.dsp);
            v.noteOn(30 + 3 * k, 100, engine.dsp);
            v.tick(engine.dsp);
        }
        std::vector<float> expected(256, 0.25f), voiceBuffer(128), filter2Buffer(128);
        std::vector<std::vector<float>> lastSignals(static_cast<size_t>(n));   // each voice's, of the last frame
        std::vector<Voice> reference = inTurn;
        // Frames of other lengths than 128 reach the kernels' tails.
        const int frameLengths[3] = {128, 7, 125};
        for (int frame = 0; frame < 3; ++frame)
            for (int k = 0; k < n; ++k) {
                reference[size_t(k)].render(expected.data(), voiceBuffer.data(), filter2Buffer.data(),
                                            frameLengths[frame]);
                lastSignals[size_t(k)].assign(voiceBuffer.begin(), voiceBuffer.begin() + frameLengths[frame]);
            }
        for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
            std::vector<Voice> lanes = inTurn;
            std::vector<float> actual(256, 0.25f);
            std::vector<std::vector<float>> signals(5 * size_t(n), std::vector<float>(128));
            std::vector<Voice*> voices;
            std::vector<float*> buffers, filter2Buffers, noiseBuffers;
            for (int k = 0; k < n; ++k) {
                voices.push_back(&lanes[size_t(k)]);
                buffers.push_back(signals[size_t(k)].data());
                filter2Buffers.push_back(signals[size_t(n + k)].data());
                for (int o = 0; o < 3; ++o) noiseBuffers.push_back(signals[size_t(2 * n + 3 * k + o)].data());
            }
            for (int frame = 0; frame < 3; ++frame) {
                Voice::renderLanes(voices.data(), buffers.data(), filter2Buffers.data(), noiseBuffers.data(), n,
                                   frameLengths[frame], level);
                for (int k = 0; k < n; ++k) voices[size_t(k)]->mixInto(actual.data(), buffers[size_t(k)], frameLengths[frame]);
            }
            ASSERT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * 256), 0)
                << n << " voices at level " << level;
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(std::memcmp(&lanes[size_t(k)], &reference[size_t(k)], sizeof(Voice)), 0)
                    << "voice " << k << " of " << n << " at level " << level;
                EXPECT_EQ(std::memcmp(buffers[size_t(k)], lastSignals[size_t(k)].data(), sizeof(float) * 125), 0)
                    << "signal of voice " << k << " of " << n << " at level " << level;
            }
        }
    }
}

// The engine's mix: every voice's gain ramp at once, then each channel's voices times their
// gain rows. At every level and frame length it gives the bits of mixInto, voice by voice,
// into a cleared channel (ramps that rise, fall, stand still or start at -0; any number of
// voices, padded lanes included), and each voice's end gain.
TEST(Voice, GainRowsMixLikeMixIntoAtEveryLevel) {
    const int frameLengths[3] = {128, 7, 125};
    for (int n : {0, 1, 3, 4, 5, 9, 20, 32}) {
        std::vector<Voice> voices(static_cast<size_t>(n));
        std::vector<std::vector<float>> signals(size_t(n), std::vector<float>(128));
        for (int k = 0; k < n; ++k) {
            Voice& v = voices[size_t(k)];
            std::memset(&v, 0, sizeof v);
            v.currentGain = k % 5 == 4 ? -0.0f : float(k % 7) / 9.0f;
            v.gainStep = float(k % 3 - 1) / float(1000 + 37 * k);
            v.gainLeft = float(k + 1) / float(n + 2);
            v.gainRight = 1.0f - v.gainLeft;
            for (int i = 0; i < 128; ++i) signals[size_t(k)][size_t(i)] = float((i * 31 + k * 17) % 41 - 20) / 7.0f;
        }
        for (int length : frameLengths) {
            std::vector<float> expected(256, 0.0f);
            std::vector<Voice> reference = voices;
            for (int k = 0; k < n; ++k)
                reference[size_t(k)].mixInto(expected.data(), signals[size_t(k)].data(), length);
            for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
                std::vector<std::vector<float>> rows(size_t(n), std::vector<float>(128));
                float gains[maxRampLanes + 7], steps[maxRampLanes + 7], ends[maxRampLanes + 7];
                float* rowPointers[maxRampLanes + 7];
                const float* signalPointers[maxRampLanes];
                const float* gainPointers[maxRampLanes];
                float left[maxRampLanes], right[maxRampLanes];
                for (int k = 0; k < n; ++k) {
                    gains[k] = voices[size_t(k)].currentGain;
                    steps[k] = voices[size_t(k)].gainStep;
                    rowPointers[k] = rows[size_t(k)].data();
                    signalPointers[k] = signals[size_t(k)].data();
                    gainPointers[k] = rows[size_t(k)].data();
                    left[k] = voices[size_t(k)].gainLeft;
                    right[k] = voices[size_t(k)].gainRight;
                }
                rampGains(gains, steps, rowPointers, ends, n, length, level);
                std::vector<float> actual(256, 0.75f);
                EXPECT_TRUE(mixRows(signalPointers, gainPointers, left, right, n, actual.data(), length, level));
                ASSERT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * 2 * size_t(length)), 0)
                    << n << " voices, " << length << " samples, level " << level;
                for (int k = 0; k < n; ++k)
                    EXPECT_EQ(floatBits(ends[k]), floatBits(reference[size_t(k)].currentGain)) << k;
            }
        }
    }
}

// mixRows tells of a NaN or an infinity anywhere in its output at every level, whichever
// frame and voice it comes from and whatever the gains (0 included): from a signal, or from
// finite signals whose sum overflows.
TEST(Voice, MixRowsReportsEveryNonFiniteOutput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;   // put into voice 1 at sample at
        int at;
        float gain;    // every gain row's value
        bool finite;
    };
    const Case cases[] = {
        {0.5f, 0, 1.0f, true},    {inf, 0, 1.0f, false},  {-inf, 6, 0.5f, false}, {nan, 7, 1.0f, false},
        {inf, 8, 0.0f, false},    {nan, 124, 0.0f, false}, {inf, 126, 1.0f, false}, {3.0e38f, 9, 1.0f, false},
        {-3.0e38f, 3, 1.0f, false}, {1.0e38f, 9, 1.0f, true},
    };
    for (const Case& t : cases) {
        for (int length : {128, 7, 125}) {
            if (t.at >= length) continue;
            // Voice 0 and 2 hold 3e38 at the case's sample too when it overflows.
            std::vector<std::vector<float>> signals(3, std::vector<float>(128, 0.25f));
            std::vector<float> gains(128, t.gain);
            signals[1][size_t(t.at)] = t.value;
            if (std::fabs(t.value) >= 1.0e38f && std::isfinite(t.value)) signals[2][size_t(t.at)] = t.value;
            const float* signalPointers[3] = {signals[0].data(), signals[1].data(), signals[2].data()};
            const float* gainPointers[3] = {gains.data(), gains.data(), gains.data()};
            const float left[3] = {1.0f, 0.0f, 1.0f}, right[3] = {0.0f, 1.0f, 1.0f};
            for (int32_t level = 0; level <= bestSimdLevel(); ++level) {
                std::vector<float> out(256);
                EXPECT_EQ(mixRows(signalPointers, gainPointers, left, right, 3, out.data(), length, level), t.finite)
                    << t.value << " at " << t.at << ", gain " << t.gain << ", " << length << " samples, level " << level;
            }
        }
    }
}

// Each state carried to the next frame is checked, and nothing else: any finite value passes,
// an infinity or a NaN in any one of them fails.
TEST(Voice, StatesFiniteChecksEveryCarriedState) {
    static Voice v;
    std::memset(&v, 0, sizeof v);
    Oscillator* o = v.oscillators;
    Distortion& d = v.distortion;
    float* const states[] = {
        &v.currentGain, &v.gainStep, &o[0].noiseLow, &o[0].noiseBand, &o[1].noiseLow, &o[1].noiseBand,
        &o[2].noiseLow, &o[2].noiseBand, &v.filters[0].low, &v.filters[0].band, &v.filters[1].low,
        &v.filters[1].band, &v.envelopes[0].level, &v.envelopes[0].output, &v.envelopes[1].level,
        &v.envelopes[1].output, &v.lfos[0].output, &v.lfos[1].output, &d.heldLeft, &d.heldRight,
        &d.filterLeft.low, &d.filterLeft.band, &d.filterRight.low, &d.filterRight.band,
    };
    const float finite[] = {0.0f, -0.0f, 1e-45f, -3.4028235e38f, 128.0f};
    const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    for (size_t k = 0; k < std::size(states); ++k) {
        for (float x : finite) {
            *states[k] = x;
            EXPECT_TRUE(v.statesFinite()) << k << " " << x;
        }
        for (float x : bad) {
            *states[k] = x;
            EXPECT_FALSE(v.statesFinite()) << k << " " << x;
        }
        *states[k] = 1.0f;
    }
    v.velocity = v.filters[0].frequency = v.oscillators[0].gain = v.envelopes[0].attackStep = v.lfos[0].scale =
        std::numeric_limits<float>::quiet_NaN();   // settings, not states
    EXPECT_TRUE(v.statesFinite());
}

// A NaN or an infinity in any state of a voice, sounding or idle, is gone after the frame
// that meets it (the voice recomputes it or ends), and nothing reaches the strip, the sends,
// the delay lines or the master chain.
TEST(Voice, NonFiniteStateEndsTheVoiceWithinOneFrame) {
    TestProgram p;
    p.params[vpOsc2] = 4;             // noise, so its filter states sound
    p.params[vpOsc2 + 5] = 60;
    p.params[vpFilter1] = 1;          // filter 1 low-pass; filter 2 and the distortion idle
    p.params[vpFilter1 + 1] = 90;
    p.channel(cpAux1Send) = 60;
    p.channel(cpAux2Send) = 60;
    auto g = quietGlobals();
    g[gpReverb] = 60;
    g[gpReverb + 3] = 100;
    g[gpDelay] = 100;
    g[gpDelay + 1] = 80;
    g[gpMasterLowCut] = 20;
    g[gpMasterHighCut] = 90;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float* (*field)(Voice&);
        float value;
    };
    const Case cases[] = {
        {"noise low", [](Voice& v) { return &v.oscillators[1].noiseLow; }, nan},
        {"noise band", [](Voice& v) { return &v.oscillators[1].noiseBand; }, inf},
        {"filter 1 band", [](Voice& v) { return &v.filters[0].band; }, nan},
        {"idle filter 2 low", [](Voice& v) { return &v.filters[1].low; }, nan},
        {"idle distortion hold", [](Voice& v) { return &v.distortion.heldLeft; }, -inf},
        {"envelope level", [](Voice& v) { return &v.envelopes[0].level; }, nan},
        {"gain", [](Voice& v) { return &v.currentGain; }, nan},
        {"LFO output", [](Voice& v) { return &v.lfos[0].output; }, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startEngine({p});
        engine.setGlobals(g.data());
        process({0x90, 0x3C, 0x64});
        renderFrames(4);
        *c.field(engine.block.voices[0]) = c.value;
        std::vector<float> out(2 * 128 * 40);
        engine.render(out.data(), 128);
        const Voice& v = engine.block.voices[0];
        const float states[] = {v.currentGain, v.gainStep, v.oscillators[1].noiseLow, v.oscillators[1].noiseBand,
                                v.filters[0].low, v.filters[0].band, v.filters[1].low, v.filters[1].band,
                                v.envelopes[0].level, v.envelopes[0].output, v.lfos[0].output,
                                v.distortion.heldLeft, engine.block.masterCut.lowCutStateLeft, engine.block.masterCut.highCutStateRight,
                                engine.block.masterReverb.combState[0], engine.block.masterReverb.outputState[1],
                                engine.block.channels[0].boost.y1[0]};
        for (float x : states) EXPECT_TRUE(std::isfinite(x));
        engine.render(out.data() + 2 * 128, 128 * 39);
        for (float x : out) ASSERT_TRUE(std::isfinite(x));
        for (float x : engine.lines.master[0]) ASSERT_TRUE(std::isfinite(x));
        process({0x90, 0x3C, 0x64});   // the channel plays on
        engine.render(out.data(), 128 * 8);
        bool sounds = false;
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x));
            sounds = sounds || x != 0.0f;
        }
        EXPECT_TRUE(sounds);
    }
}
