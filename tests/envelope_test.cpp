// Envelope generator: parameter conversion, timing and the state machine's transitions.
#include "synth/modules/envelope.h"

#include <gtest/gtest.h>

#include "synth/modules/dsp.h"

namespace {

// The modules' shared context, as an engine would own it.
DspContext dsp;

constexpr int32_t kOff = int32_t(EnvelopeState::off);
constexpr int32_t kAttack = int32_t(EnvelopeState::attack);
constexpr int32_t kDecay = int32_t(EnvelopeState::decay);
constexpr int32_t kSustain = int32_t(EnvelopeState::sustain);
constexpr int32_t kRelease = int32_t(EnvelopeState::release);

struct Shape {
    float attack = 64, decay = 64, sustain = 64, sustainTime = 64, release = 64, amplify = 128;
};

Envelope makeEnvelope(const Shape& s) {
    Envelope env{};
    env.init();
    const float params[6] = {s.attack, s.decay, s.sustain, s.sustainTime, s.release, s.amplify};
    env.set(params, dsp);
    return env;
}

// Ticks until the state changes from the current one; returns the number of ticks.
int ticksWhile(Envelope& env, int32_t gate, int32_t state, int limit = 100000) {
    int n = 0;
    while (env.state == state && n < limit) {
        env.tick(gate);
        ++n;
    }
    return n;
}

TEST(Envelope, ParameterConversion) {
    ArithmeticGuard guard;
    struct Case {
        float value;
        float attackStep, factor, sustainFactor;
    };
    const Case cases[] = {
        {0, 128.0f, 0.0f, 0.91764f},
        {64, 2.0f, 0.97790f, 1.0f},
        {127, 0.033348f, 0.99948f, 1.08829f},
    };
    for (const Case& c : cases) {
        Shape s;
        s.attack = s.decay = s.sustainTime = s.release = c.value;
        Envelope env = makeEnvelope(s);
        EXPECT_NEAR(env.attackStep, c.attackStep, 2e-5f * c.attackStep) << c.value;
        EXPECT_NEAR(env.decayFactor, c.factor, 1e-5f) << c.value;
        EXPECT_EQ(env.releaseFactor, env.decayFactor) << c.value;
        EXPECT_NEAR(env.sustainFactor, c.sustainFactor, 1e-5f) << c.value;
    }
    EXPECT_EQ(makeEnvelope(Shape{}).sustainFactor, 1.0f);   // exactly a hold
}

TEST(Envelope, Timing) {
    ArithmeticGuard guard;
    struct Case {
        float attack;
        int frames;
    };
    // ceil(128 / attackStep) frames from 0.
    const Case cases[] = {{0, 1}, {64, 64}, {127, 3839}};
    for (const Case& c : cases) {
        Shape s;
        s.attack = c.attack;
        Envelope env = makeEnvelope(s);
        env.state = kAttack;
        EXPECT_EQ(ticksWhile(env, 1, kAttack), c.frames) << c.attack;
        EXPECT_EQ(env.level, 128.0f);
        EXPECT_EQ(env.state, kDecay);
    }
    // A release from full level at 64 lasts about 1.8 s of frames.
    Envelope env = makeEnvelope(Shape{});
    env.state = kRelease;
    env.level = 128.0f;
    const int frames = ticksWhile(env, 0, kRelease);
    EXPECT_GE(frames, 615);
    EXPECT_LE(frames, 625);
    EXPECT_EQ(env.state, kOff);
    EXPECT_EQ(env.level, 0.0f);
}

TEST(Envelope, FastAttackAndDecay) {
    ArithmeticGuard guard;
    Shape s;
    s.attack = 0;
    s.decay = 0;
    s.sustain = 50;
    Envelope env = makeEnvelope(s);
    env.tick(1);   // from off: attack at once, full in one frame
    EXPECT_EQ(env.state, kDecay);
    EXPECT_EQ(env.output, 128.0f);
    env.tick(1);
    EXPECT_EQ(env.state, kSustain);
    EXPECT_EQ(env.level, 50.0f);

    // Sustain 128 ends the decay on its first tick at full level.
    s.sustain = 128;
    s.decay = 100;
    env = makeEnvelope(s);
    env.state = kDecay;
    env.level = 128.0f;
    env.tick(1);
    EXPECT_EQ(env.state, kSustain);
    EXPECT_EQ(env.level, 128.0f);
}

TEST(Envelope, SustainDrift) {
    ArithmeticGuard guard;
    // Sustain level 0 with a hold: off one tick after entering sustain, key still held.
    Shape s;
    s.sustain = 0;
    s.decay = 0;
    Envelope env = makeEnvelope(s);
    env.state = kDecay;
    env.level = 128.0f;
    env.tick(1);
    EXPECT_EQ(env.state, kSustain);
    env.tick(1);
    EXPECT_EQ(env.state, kOff);
    env.tick(1);   // the held gate starts a new attack
    EXPECT_EQ(env.state, kAttack);

    // Above 64 the level swells and is held at 128; below 64 it fades out.
    s.sustain = 100;
    s.sustainTime = 100;
    env = makeEnvelope(s);
    env.state = kSustain;
    env.level = 100.0f;
    float previous = env.level;
    for (int i = 0; i < 200; ++i) {
        env.tick(1);
        ASSERT_GE(env.level, previous);
        previous = env.level;
    }
    EXPECT_EQ(env.level, 128.0f);
    EXPECT_EQ(env.state, kSustain);
    s.sustainTime = 20;
    env = makeEnvelope(s);
    env.state = kSustain;
    env.level = 100.0f;
    EXPECT_GT(ticksWhile(env, 1, kSustain), 10);
    EXPECT_EQ(env.state, kOff);
    EXPECT_EQ(env.level, 0.0f);
}

// A gate change continues into the new state's step in the same tick.
TEST(Envelope, SameTickContinuations) {
    ArithmeticGuard guard;
    struct Case {
        int32_t from;
        int32_t gate;
        int32_t to;
    };
    const Case cases[] = {
        {kAttack, 0, kRelease}, {kDecay, 0, kRelease}, {kSustain, 0, kRelease},
        {kRelease, 1, kAttack}, {kOff, 1, kAttack},
    };
    Shape s;
    s.sustain = 10;
    for (const Case& c : cases) {
        Envelope env = makeEnvelope(s);
        env.state = c.from;
        env.level = c.from == kOff ? 0.0f : 40.0f;
        const float start = env.level;
        env.tick(c.gate);
        EXPECT_EQ(env.state, c.to) << c.from;
        const float expected = c.to == kRelease ? start * env.releaseFactor : start + env.attackStep;
        EXPECT_EQ(env.level, expected) << c.from;
        EXPECT_EQ(env.output, expected) << c.from;
    }
}

TEST(Envelope, SilentCases) {
    ArithmeticGuard guard;
    Envelope env = makeEnvelope(Shape{});
    env.level = 55.0f;   // stale level: off holds 0 from its first tick on
    for (int i = 0; i < 5; ++i) env.tick(0);
    EXPECT_EQ(env.state, kOff);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.output, 0.0f);

    Shape quiet;
    quiet.amplify = 0;
    env = makeEnvelope(quiet);
    for (int i = 0; i < 70; ++i) {
        env.tick(1);
        ASSERT_EQ(env.output, 0.0f);
    }
    EXPECT_EQ(env.state, kDecay);   // the state machine runs regardless
    EXPECT_GT(env.level, 0.0f);

    // Half amplify halves the output.
    Shape half;
    half.amplify = 64;
    env = makeEnvelope(half);
    env.tick(1);
    EXPECT_EQ(env.output, env.level * 0.5f);
}

} // namespace
