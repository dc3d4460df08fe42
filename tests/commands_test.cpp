// Command streams against the engine state they leave: voice ownership, stamps, gates,
// programs and controllers, and the calls that reach the speech synthesizer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "synth/engine_state.h"
#include "synth/synth_engine.h"
#include "tests/support/command_stream.h"
#include "tests/support/patch_builder.h"

namespace {

SynthEngine engine;   // zeroed static storage, as the piece keeps its engine

std::vector<uint8_t> patchMap;

struct SpeechLog {
    std::vector<std::string> calls;
};
SpeechLog speechLog;

void recordSpeech(SpeechCall call, int32_t number, int32_t value) {
    switch (call) {
    case SpeechCall::noteOn: speechLog.calls.push_back("noteOn"); break;
    case SpeechCall::noteOff: speechLog.calls.push_back("noteOff"); break;
    case SpeechCall::controller:
        speechLog.calls.push_back("controller " + std::to_string(number) + " " + std::to_string(value));
        break;
    }
}

void process(std::vector<uint8_t> bytes) { sendCommands(engine, std::move(bytes)); }

class Commands : public ::testing::Test {
protected:
    // Program 0: maxPoly 4; program 1: maxPoly 1 with a slow attack; program 2: maxPoly 0;
    // program 3: maxPoly 16; program 4: keySync from velocity (1 from velocity 33 on).
    void SetUp() override {
        TestProgram slow;
        slow.maxPoly = 1;
        slow.params[vpEnv1] = 64;   // attack: 2 per frame
        TestProgram none;
        none.maxPoly = 0;
        TestProgram wide;
        wide.maxPoly = 16;
        TestProgram synced;
        synced.entries.push_back({msVelocity, 65, vpKeySync});
        patchMap = buildPatchMap({TestProgram{}, slow, none, wide, synced});
        engine.init(patchMap.data(), 44100);
        auto g = quietGlobals();
        engine.setGlobals(g.data());
        speechLog.calls.clear();
        engine.speechObserver = recordSpeech;
    }
    void TearDown() override { engine.speechObserver = nullptr; }

    static int32_t owner(int v) { return engine.block.voiceChannel[v]; }
    static const Voice& voice(int v) { return engine.block.voices[v]; }
    static const ChannelControls& controls(int c) { return engine.block.channelControls[c]; }
    static void renderFrames(int frames) {
        std::vector<float> out(size_t(2 * 128 * frames));
        engine.render(out.data(), 128 * frames);
    }
};

} // namespace

TEST_F(Commands, RunningStatusCarriesAcrossCalls) {
    process({0xB0, 0x01, 0x05});
    process({0xC0, 0x00, 0xB0, 0x07, 0x67});
    EXPECT_EQ(controls(0).program, 0);
    EXPECT_EQ(controls(0).controller[0], 0);   // cleared by the program change
    EXPECT_EQ(controls(0).controller[6], 103);
    process({0x07, 0x70});
    EXPECT_EQ(controls(0).controller[6], 112);
    EXPECT_EQ(engine.block.lastStatus, 0xB0);
}

TEST_F(Commands, DataByteWithoutStatusEndsTheStream) {
    process({0x3C, 0x64, 0x90, 0x3C, 0x64});
    EXPECT_EQ(owner(0), -1);
    EXPECT_EQ(engine.block.allocationCounter, 0u);
}

TEST_F(Commands, SamePitchTwiceTakesTwoVoicesReleasedInIndexOrder) {
    process({0x90, 0x3C, 0x64, 0x3C, 0x50});
    ASSERT_EQ(owner(0), 0);
    ASSERT_EQ(owner(1), 0);
    EXPECT_EQ(engine.block.voiceStamp[0], 0u);
    EXPECT_EQ(engine.block.voiceStamp[1], 1u);
    EXPECT_EQ(voice(1).velocity, 80.0f);
    process({0x80, 0x3C, 0x7F});
    EXPECT_EQ(voice(0).gate, 0);
    EXPECT_EQ(voice(1).gate, 1);
    process({0x90, 0x3C, 0x00});   // velocity 0 is a note off
    EXPECT_EQ(voice(1).gate, 0);
    EXPECT_EQ(owner(0), 0);        // released voices stay owned until their envelope ends
    EXPECT_EQ(owner(1), 0);
}

TEST_F(Commands, MaxPolyOneTakesOverTheVoiceWithoutRestartingTheLevel) {
    process({0xC1, 0x01, 0x91, 0x3C, 0x64});
    renderFrames(3);
    float level = voice(0).envelopes[0].level;
    ASSERT_GT(level, 0.0f);
    ASSERT_LT(level, 128.0f);
    process({0x91, 0x3E, 0x64});
    EXPECT_EQ(owner(0), 1);
    EXPECT_EQ(owner(1), -1);
    EXPECT_EQ(voice(0).note, 0x3E);
    EXPECT_EQ(engine.block.voiceStamp[0], 1u);
    EXPECT_EQ(voice(0).envelopes[0].level, level);
    EXPECT_EQ(voice(0).envelopes[0].state, int32_t(EnvelopeState::attack));
    renderFrames(1);
    EXPECT_EQ(voice(0).envelopes[0].level, level + 2.0f);

    process({0x81, 0x3E, 0x00, 0x91, 0x40, 0x64});   // a released voice is taken too
    EXPECT_EQ(voice(0).note, 0x40);
    EXPECT_EQ(voice(0).gate, 1);
}

TEST_F(Commands, FullPoolStealsOldestReleasedThenOldestOfAll) {
    for (uint8_t c = 0; c < 8; ++c) {
        process({uint8_t(0xC0 | c), 0x03});
        for (uint8_t k = 0; k < 4; ++k) process({uint8_t(0x90 | c), uint8_t(0x30 + k), 0x64});
    }
    for (int v = 0; v < voiceCount; ++v) ASSERT_EQ(owner(v), v / 4);

    process({0xC9, 0x03, 0x99, 0x50, 0x64});   // none released: the oldest, voice 0
    EXPECT_EQ(owner(0), 9);
    EXPECT_EQ(voice(0).note, 0x50);

    process({0x82, 0x31, 0x00, 0x83, 0x30, 0x00});   // voices 9 and 12 released; 9 is older
    process({0x99, 0x51, 0x64});
    EXPECT_EQ(owner(9), 9);
    EXPECT_EQ(owner(12), 3);
    process({0x99, 0x52, 0x64});
    EXPECT_EQ(owner(12), 9);
    process({0x99, 0x53, 0x64});                      // none released again: voice 1
    EXPECT_EQ(owner(1), 9);
}

TEST_F(Commands, AtMaxPolyStealsInsideTheChannel) {
    for (uint8_t k = 0; k < 4; ++k) process({0x90, uint8_t(0x30 + k), 0x64});
    process({0x80, 0x32, 0x00, 0x80, 0x31, 0x00});   // voices 2 then 1 released
    process({0x90, 0x40, 0x64});
    EXPECT_EQ(voice(1).note, 0x40);   // the older stamp of the two released ones
    process({0x90, 0x41, 0x64});
    EXPECT_EQ(voice(2).note, 0x41);
    process({0x90, 0x42, 0x64});
    EXPECT_EQ(voice(0).note, 0x42);   // none released: the channel's oldest
    EXPECT_EQ(owner(4), -1);
}

TEST_F(Commands, MaxPolyZeroStartsNoVoice) {
    process({0xC0, 0x02, 0x90, 0x3C, 0x64});
    EXPECT_EQ(owner(0), -1);
    EXPECT_EQ(engine.block.allocationCounter, 0u);
}

TEST_F(Commands, ProgramChange) {
    process({0x90, 0x3C, 0x64, 0xB0, 0x01, 0x09, 0x07, 0x50});
    process({0xC0, 0x00});   // the same program: voices keep sounding
    EXPECT_EQ(owner(0), 0);
    EXPECT_EQ(controls(0).controller[0], 0);
    EXPECT_EQ(controls(0).controller[6], 0x50);
    process({0xC0, 0x83});   // masked to 3: another program frees the voice
    EXPECT_EQ(owner(0), -1);
    EXPECT_EQ(controls(0).program, 3);
    EXPECT_EQ(voice(0).gate, 1);   // freed, not released
    int32_t programs[16];
    engine.getChannelPrograms(programs);
    EXPECT_EQ(programs[0], 3);
    EXPECT_EQ(programs[1], 0);
}

TEST_F(Commands, AllSoundOffAndAllNotesOff) {
    process({0x90, 0x3C, 0x64, 0x91, 0x3C, 0x64, 0x3E, 0x64});
    process({0xB1, 0x7B, 0x00});
    EXPECT_EQ(voice(1).gate, 0);
    EXPECT_EQ(voice(2).gate, 0);
    EXPECT_EQ(voice(0).gate, 1);
    process({0xB0, 0x78, 0x00});
    EXPECT_EQ(owner(0), -1);
    EXPECT_EQ(voice(0).envelopes[0].state, int32_t(EnvelopeState::off));
    int32_t counts[17];
    engine.getVoiceCounts(counts);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(counts[16], 2);
}

TEST_F(Commands, SpeechChannelCalls) {
    process({0xBF, 0x01, 0x05, 0x07, 0x60, 0x78, 0x00, 0x08, 0x01});
    process({0x9F, 0x3C, 0x64, 0x3C, 0x00, 0x8F, 0x3C, 0x00, 0xBF, 0x7B, 0x00});
    process({0xBE, 0x01, 0x05, 0x9E, 0x3C, 0x64, 0x8E, 0x3C, 0x00});   // channel index 14: none
    const std::vector<std::string> expected = {
        "controller 1 5", "controller 7 96", "noteOn", "noteOff", "noteOff", "noteOff"};
    EXPECT_EQ(speechLog.calls, expected);
}

TEST_F(Commands, IgnoredKindsConsumeTheirDataBytes) {
    // Data bytes are taken as they are, even with the top bit set.
    process({0xA0, 0x90, 0x91, 0xD0, 0x92, 0xE0, 0x93, 0x94, 0xB0, 0x00, 0x95, 0x79, 0x96,
             0x90, 0x3C, 0x64});
    EXPECT_EQ(owner(0), 0);
    EXPECT_EQ(owner(1), -1);
    EXPECT_EQ(voice(0).note, 0x3C);
    EXPECT_EQ(controls(0).controller[6], 127);
}

TEST_F(Commands, SystemBytesAreSkippedWithStrayDataAfterThem) {
    process({0x90, 0x3C, 0x64, 0xF8, 0x3E, 0x64, 0xFE, 0x90, 0x40, 0x64});
    EXPECT_EQ(voice(0).note, 0x3C);
    EXPECT_EQ(voice(1).note, 0x40);
    EXPECT_EQ(owner(2), -1);
}

TEST_F(Commands, ResetClearsEverythingAndEndsAtTheNextDataByte) {
    process({0xC1, 0x03, 0xB1, 0x07, 0x10, 0x91, 0x3C, 0x64});
    process({0xFF, 0x3C, 0x64});
    EXPECT_EQ(engine.block.lastStatus, 0);
    EXPECT_EQ(engine.block.allocationCounter, 0u);
    EXPECT_EQ(owner(0), -1);
    EXPECT_EQ(controls(1).program, 0);
    EXPECT_EQ(controls(1).controller[6], 127);
    EXPECT_EQ(engine.block.masterCut.highCutCoefficient, 0.0f);   // globals must be applied again
    process({0xFF, 0x90, 0x3C, 0x64});               // a status byte after it goes on
    EXPECT_EQ(owner(0), 0);
}

// Rules that a plausible slip would break while every other case passed.
TEST_F(Commands, RulesOfDataBytesAndNoteOn) {
    struct Case {
        const char* rule;
        std::vector<uint8_t> before;   // then two frames rendered
        std::vector<uint8_t> commands;
        std::function<int64_t()> observe;
        int64_t expected;
    };
    const Case cases[] = {
        // Data bytes are taken whole, top bit included.
        {"note number and velocity are whole bytes", {}, {0x90, 0xC8, 0xC9},
         [] { return int64_t(voice(0).note) * 1000 + int64_t(voice(0).velocity); }, 200201},
        {"controller values are whole bytes", {}, {0xB0, 0x07, 0xC8, 0x01, 0xFF},
         [] { return int64_t(controls(0).controller[6]) * 1000 + controls(0).controller[0]; }, 200255},
        // The voice is updated before its note starts: with the previous note's velocity (127)
        // and the new channel's program, whose keySync comes from velocity; voice 0, freed by
        // channel 1's program change, restarts its phases. Updated after the note on, it would
        // keep program 0's keySync; with the new velocity (16), keySync would be 0.
        {"note on sees the voice updated first, with the previous velocity", {0xC0, 0x04, 0x91, 0x3C, 0x7F},
         {0xC1, 0x02, 0x90, 0x3C, 0x10}, [] { return int64_t(voice(0).oscillators[0].phase); }, 0},
        // A program change frees the channel's voices and leaves their states as they are.
        {"a program change leaves freed voices as they are", {0x90, 0x3C, 0x64}, {0xC0, 0x01},
         [] { return int64_t(voice(0).oscillators[0].phase != 0 && voice(0).envelopes[0].level > 0.0f); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        SetUp();
        process(c.before);
        renderFrames(2);
        process(c.commands);
        EXPECT_EQ(c.observe(), c.expected);
    }
}

// The speech voice shapes the sixteenth channel's signal (index 15), and no other.
TEST_F(Commands, OnlyTheSixteenthChannelSings) {
    auto renderChannel = [this](uint8_t channel) {
        SetUp();
        process({uint8_t(0x90 | channel), 0x3C, 0x64});
        std::vector<float> out(2 * 128 * 20);
        engine.render(out.data(), 128 * 20);
        return out;
    };
    const std::vector<float> plain = renderChannel(0);
    EXPECT_EQ(renderChannel(14), plain);
    EXPECT_NE(renderChannel(15), plain);
}
