// Reverb: silent settings, the first echo of an impulse, and the underflow flush of a burst.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/effects/reverb.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/modules/dsp.h"

namespace {

// The modules' shared context, as an engine would own it.
DspContext dsp;

Reverb reverb;

Reverb& fresh(float time, float highCut, float lowCut, float volume) {
    dsp.setSampleRate(44100);
    reverb.init();
    const float p[4] = {time, highCut, lowCut, volume};
    reverb.set(p, dsp);
    return reverb;
}

std::vector<float> noise(int samples, uint32_t seed) {
    std::vector<float> v(size_t(samples), 0.0f);
    uint32_t state = seed;
    for (float& x : v) {
        state = nextRandom(state);
        x = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    }
    return v;
}

// Renders the send in 128-sample blocks into master (stereo, same number of frames).
void run(Reverb& r, const std::vector<float>& send, std::vector<float>& master) {
    ArithmeticGuard guard;
    const int frames = int(send.size());
    for (int start = 0; start < frames; start += 128) {
        const int count = frames - start < 128 ? frames - start : 128;
        r.render(send.data() + start, master.data() + 2 * start, count, bestSimdLevel());
    }
}

int firstNonZero(const std::vector<float>& master, int side) {
    for (size_t n = 0; n < master.size() / 2; ++n)
        if (master[2 * n + size_t(side)] != 0.0f) return int(n);
    return -1;
}

// Lines and states all zero (the positions run on after a flush).
bool stateIsClear(const Reverb& r) {
    static Reverb cleared;
    cleared = r;
    cleared.clearState();
    std::memcpy(cleared.position, r.position, sizeof(r.position));
    return std::memcmp(&cleared, &r, sizeof(Reverb)) == 0;
}

} // namespace

// These settings add exact silence to whatever the master already holds.
TEST(Reverb, SilentSettingsLeaveTheMasterAsItIs) {
    struct Case {
        float time, highCut, lowCut, volume;
    };
    const Case cases[] = {{64, 0, 10, 100}, {0, 64, 10, 100}, {0, 5, 0, 127}, {64, 64, 10, 0}};
    for (const Case& c : cases) {
        Reverb& r = fresh(c.time, c.highCut, c.lowCut, c.volume);
        const std::vector<float> send = noise(3000, 5);
        std::vector<float> master = noise(6000, 9);
        const std::vector<float> dry = master;
        run(r, send, master);
        EXPECT_EQ(master, dry) << c.time << " " << c.highCut << " " << c.volume;
    }
    // time 1 is not exact silence any more, but far below hearing.
    Reverb& r = fresh(1, 64, 10, 127);
    const std::vector<float> send = noise(4000, 5);
    std::vector<float> master(8000, 0.0f);
    run(r, send, master);
    for (float v : master) ASSERT_LT(v < 0.0f ? -v : v, 1e-15f);
}

TEST(Reverb, ImpulseFirstReturnsAfterTheShortestComb) {
    for (float lowCut : {0.0f, 40.0f}) {
        Reverb& r = fresh(64, 5, lowCut, 128);
        std::vector<float> send(2000, 0.0f);
        send[0] = 1.0f;
        std::vector<float> master(4000, 0.0f);
        run(r, send, master);
        EXPECT_EQ(firstNonZero(master, 0), 1309);
        EXPECT_EQ(firstNonZero(master, 1), 1327);
    }
}

// A burst whose comb states die into the subnormal range before the first echo returns is
// flushed without a sound; with little damping the states survive and the tail is heard.
TEST(Reverb, BurstIsFlushedUnlessTheDampingIsLight) {
    struct Case {
        float highCut;
        bool heard;
    };
    for (const Case& c : {Case{90, false}, Case{20, false}, Case{5, true}}) {
        Reverb& r = fresh(64, c.highCut, 0, 100);
        std::vector<float> send(6000, 0.0f);
        const std::vector<float> burst = noise(128, 3);
        std::copy(burst.begin(), burst.end(), send.begin());
        std::vector<float> master(12000, 0.0f);
        run(r, send, master);
        EXPECT_EQ(firstNonZero(master, 0) >= 0, c.heard) << c.highCut;
        EXPECT_EQ(firstNonZero(master, 1) >= 0, c.heard) << c.highCut;
        EXPECT_EQ(stateIsClear(r), !c.heard) << c.highCut;
        EXPECT_EQ(r.damping, c.highCut / 128.0f);   // the flush keeps the coefficients
    }
}
