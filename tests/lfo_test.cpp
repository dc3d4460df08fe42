// LFO: waveforms, rate and polarity conversion, key sync, one-shot and sample-and-hold.
#include "synth/modules/lfo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "synth/modules/dsp.h"

namespace {

// The modules' shared context, as an engine would own it.
DspContext dsp;

// Equals 8388607 / 8388608, one step of 2^-23 below 1. The ramp therefore never quite reaches 1 at
// the end of its cycle.
constexpr float kTop = 1.0f - 1.0f / 8388608.0f;   // fraction of phase 0xFFFFFFFF

// The defaults describe a free-running ramp at half rate with full amplitude. Tests change only
// the fields they are about.
struct Setting {
    float mode = 0, keySync = 0, envMode = 0, rate = 64, phase = 0, polarity = 0, amplify = 128;
};

Lfo makeLfo(const Setting& s) {
    Lfo lfo{};
    // Each LFO draws a fresh seed from the shared context, so tests that predict random values
    // overwrite randomState afterwards.
    lfo.init(dsp.nextNoiseSeed());
    // The order of this array is what set reads by position; it has to follow the parameter order,
    // here the same as the fields of Setting.
    const float params[7] = {s.mode, s.keySync, s.envMode, s.rate, s.phase, s.polarity, s.amplify};
    lfo.set(params, dsp);
    return lfo;
}

TEST(Lfo, RateAndPolarity) {
    ArithmeticGuard guard;
    struct RateCase {
        float rate;
        uint32_t phaseInc;
    };
    // The phase is a 32-bit fraction of a cycle. An increment of 1048576 = 2^20 takes 4096 ticks
    // per cycle, and 1073741824 = 2^30 takes 4.
    for (const RateCase& c : {RateCase{0, 1048576u}, RateCase{128, 1073741824u}}) {
        Setting s;
        s.rate = c.rate;
        EXPECT_EQ(makeLfo(s).phaseInc, c.phaseInc) << c.rate;
    }
    Setting fast;
    fast.rate = 128;   // four frames per cycle
    Lfo lfo = makeLfo(fast);
    for (int i = 0; i < 4; ++i) lfo.tick();
    // 4 * 2^30 = 2^32 wraps the unsigned phase to exactly 0.
    EXPECT_EQ(lfo.phase, 0u);

    struct PolarityCase {
        float polarity;
        float scale, offset;
    };
    // Polarity 1 negates the scale. Polarity 2 moves the wave down by half the amplitude, so
    // 0..100 becomes -50..50. The value 3 gives the same result as 0.
    const PolarityCase cases[] = {{0, 100, 0}, {1, -100, 0}, {2, 100, -50}, {3, 100, 0}};
    for (const PolarityCase& c : cases) {
        Setting s;
        s.polarity = c.polarity;
        s.amplify = 100;
        Lfo l = makeLfo(s);
        EXPECT_EQ(l.scale, c.scale) << c.polarity;
        EXPECT_EQ(l.offset, c.offset) << c.polarity;
    }
}

// Key sync at phase 64: the first tick after note-on reads the wave at half a cycle.
TEST(Lfo, KeySyncStartPhase) {
    ArithmeticGuard guard;
    struct Case {
        float mode;
        float expected;
    };
    const Case cases[] = {{0, 0.5f}, {1, kTop}, {2, kTop}, {3, 0.5f}};
    for (const Case& c : cases) {
        Setting s;
        s.mode = c.mode;
        s.keySync = 1;
        s.phase = 64;
        s.amplify = 1;
        Lfo lfo = makeLfo(s);
        // An arbitrary phase, so that the check after keyOn shows it was really replaced: 64 / 128
        // of a cycle is 0x80000000.
        lfo.phase = 12345u;
        lfo.keyOn();
        EXPECT_EQ(lfo.phase, 0x80000000u);
        lfo.tick();
        EXPECT_NEAR(lfo.output, c.expected, 1e-6f) << c.mode;
    }
    // Without key sync the phase runs on across notes.
    Lfo free = makeLfo(Setting{});
    free.phase = 12345u;
    free.keyOn();
    EXPECT_EQ(free.phase, 12345u);
}

TEST(Lfo, Waveforms) {
    ArithmeticGuard guard;
    struct Case {
        float mode;
        uint32_t phase;
        float expected;
    };
    // A tick outputs the wave at the current phase before advancing it, so one tick per case is
    // enough and the rate doesn't matter. Modes 5 and 7 give 0, and mode 8 gives the same value as
    // mode 0.
    const Case cases[] = {
        {0, 0u, 0.0f},          {0, 0x40000000u, 0.25f},   {1, 0x40000000u, 0.5f},
        {1, 0xC0000000u, 0.5f}, {1, 0xFFFFFFFFu, 0.0f},    {2, 0x7FFFFFFFu, 0.0f},
        {2, 0x80000000u, kTop}, {3, 0u, 0.5f},             {3, 0x40000000u, 1.0f},
        {5, 0x40000000u, 0.0f}, {7, 0x40000000u, 0.0f},    {8, 0x40000000u, 0.25f},
    };
    for (const Case& c : cases) {
        Setting s;
        s.mode = c.mode;
        s.amplify = 1;
        Lfo lfo = makeLfo(s);
        lfo.phase = c.phase;
        lfo.tick();
        EXPECT_NEAR(lfo.output, c.expected, 1e-5f) << c.mode << " " << c.phase;
    }
    // Bipolar sine at amplify 127: from 0, between -63.5 and +63.5.
    Setting s;
    s.mode = 3;
    s.polarity = 2;
    s.amplify = 127;
    s.rate = 100;
    Lfo lfo = makeLfo(s);
    float low = 0.0f, high = 0.0f;
    lfo.tick();
    // The sine starts at 0.5, and 0.5 * 127 - 63.5 is exactly 0, so no tolerance is needed.
    EXPECT_EQ(lfo.output, 0.0f);
    for (int i = 0; i < 2000; ++i) {
        lfo.tick();
        low = std::fmin(low, lfo.output);
        high = std::fmax(high, lfo.output);
    }
    EXPECT_NEAR(low, -63.5f, 0.01f);
    EXPECT_NEAR(high, 63.5f, 0.01f);
    // The checks above show that both peaks are reached within 0.01; these two show that rounding
    // never carries the output past them.
    EXPECT_GE(low, -63.5f);
    EXPECT_LE(high, 63.5f);
}

TEST(Lfo, OneShotPinsAtCycleEnd) {
    ArithmeticGuard guard;
    Setting s;
    s.envMode = 1;
    s.rate = 100;
    s.amplify = 10;
    s.keySync = 1;
    Lfo lfo = makeLfo(s);
    // Lies below the ramp's first output of 0, so the strict comparison also holds on the first
    // tick.
    float previous = -1.0f;
    int ticks = 0;
    // In one-shot mode the phase stops at 0xFFFFFFFF instead of wrapping. The tick limit ends the
    // loop if it never gets there.
    while (lfo.phase != 0xFFFFFFFFu && ticks < 10000) {
        lfo.tick();
        ASSERT_GT(lfo.output, previous);
        previous = lfo.output;
        ++ticks;
    }
    ASSERT_EQ(lfo.phase, 0xFFFFFFFFu);
    for (int i = 0; i < 50; ++i) {
        lfo.tick();
        ASSERT_EQ(lfo.output, kTop * 10.0f);
    }
    // A synchronised note-on restarts the cycle.
    lfo.keyOn();
    lfo.tick();
    EXPECT_EQ(lfo.output, 0.0f);
}

TEST(Lfo, SampleAndHold) {
    ArithmeticGuard guard;
    Setting s;
    s.mode = 4;
    // 96 / 128 of the ten doublings between the slowest and fastest rate is 7.5, so a cycle lasts
    // 4096 / 2^7.5 ticks.
    s.rate = 96;   // about 22.6 frames per cycle
    s.amplify = 1;
    Lfo lfo = makeLfo(s);
    lfo.randomState = 7;
    uint32_t expectedState = 7;
    // With phase above lastPhase the first tick sees no wrap, so it outputs the state set here
    // without drawing.
    lfo.phase = 10u;
    lfo.lastPhase = 0u;
    int draws = 0;
    for (int i = 0; i < 1000; ++i) {
        // Must be read before tick, which updates both fields. A phase below the previous one
        // means the cycle wrapped, and the new value appears on this tick.
        const bool wraps = lfo.phase < lfo.lastPhase;
        lfo.tick();
        if (wraps) {
            expectedState = nextRandom(expectedState);
            ++draws;
        }
        ASSERT_EQ(lfo.output, phaseToFraction(expectedState)) << i;
    }
    const double cycles = 1000.0 * lfo.phaseInc / 4294967296.0;
    // About 44.2 cycles pass in 1000 ticks. The margin of 1 covers the unfinished last cycle.
    EXPECT_NEAR(draws, cycles, 1.0);

    // With key sync every note-on draws a value at the first tick, even mid-cycle.
    s.keySync = 1;
    s.phase = 30;
    lfo = makeLfo(s);
    lfo.randomState = 99;
    expectedState = 99;
    for (int note = 0; note < 3; ++note) {
        lfo.keyOn();
        lfo.tick();
        expectedState = nextRandom(expectedState);
        EXPECT_EQ(lfo.output, phaseToFraction(expectedState)) << note;
        // The second tick must hold the value. Starting at 30 / 128 of a cycle, two ticks come
        // nowhere near the wrap, so every draw here is caused by keyOn.
        lfo.tick();
        EXPECT_EQ(lfo.output, phaseToFraction(expectedState)) << note;
    }
}

} // namespace
