// Reverb: silent settings, the first echo of an impulse, the underflow flush of a burst, and
// the lane kernels against the scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "synth/effects/reverb.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/lane_vector.h"
#if defined(CANTO_LANES_SSE2)
#include "synth/lanes/reverb_lane_kernel.h"
#endif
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

// Everything the reverb keeps but the room around its lines, which only the lane kernels use.
bool sameState(const Reverb& a, const Reverb& b) {
    if (std::memcmp(&a, &b, offsetof(Reverb, lines)) != 0) return false;
    for (int k = 0; k < 12; ++k)
        if (std::memcmp(a.line(k), b.line(k), sizeof(float) * size_t(reverbLineLengths[k])) != 0) return false;
    return true;
}

// Lines and states all zero (the positions run on after a flush).
bool stateIsClear(const Reverb& r) {
    static Reverb cleared;
    cleared = r;
    cleared.clearState();
    std::memcpy(cleared.position, r.position, sizeof(r.position));
    return sameState(cleared, r);
}

void fillLine(Reverb& r, int k, float v) { std::fill(r.line(k), r.line(k) + reverbLineLengths[k], v); }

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

// Renders send onto a copy of dry in blocks of block frames, from the state start on, with
// the scalar reverb into reference and with each lane kernel this processor runs, and expects
// every kernel's output and final state (lines, positions, comb and high-pass states) equal
// to the scalar ones bit for bit. after(end) is called after each scalar block.
Reverb reference, lanes;

template <typename After>
void expectLaneKernelsMatch(const Reverb& start, const std::vector<float>& send, const std::vector<float>& dry,
                            int block, After after) {
    ArithmeticGuard guard;
    const int frames = int(send.size());
    reference = start;
    std::vector<float> want = dry;
    for (int n = 0; n < frames; n += block) {
        const int count = std::min(block, frames - n);
        reference.render(send.data() + n, want.data() + 2 * n, count, int32_t(SimdLevel::scalar));
        after(n + count);
    }
    for (int32_t level = int32_t(SimdLevel::sse2); level <= bestSimdLevel(); ++level) {
        SCOPED_TRACE(testing::Message() << "SimdLevel " << level);
        lanes = start;
        std::vector<float> got = dry;
        for (int n = 0; n < frames; n += block)
            lanes.render(send.data() + n, got.data() + 2 * n, std::min(block, frames - n), level);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * got.size()), 0);
        ASSERT_TRUE(sameState(lanes, reference));
    }
}

// Block sizes: single samples, short and whole blocks of every width, and a call longer than
// the shortest comb line.
const int laneBlocks[] = {1, 7, 128, 279, 1500};

// A short burst, then a long one and its tail, on a master that already holds a dry mix.
// Unless the damping is light the short burst's comb states die into the subnormal range
// before its first echo and the state is cleared before the long one; at volume 0 it never
// leaves zero.
TEST(Reverb, LaneKernelsMatchTheScalarReverb) {
    struct Case {
        float time, highCut, lowCut, volume;
        bool clearBetweenBursts;
    };
    const Case cases[] = {{64, 5, 0, 128, false},  {127, 128, 127, 100, false}, {110, 64, 30, 100, true},
                          {127, 10, 5, 128, true},  {42, 112, 32, 63, true},     {20, 64, 10, 90, true},
                          {1, 30, 64, 127, true},   {64, 90, 0, 100, true},      {100, 40, 20, 0, true}};
    const int frames = 9000;
    std::vector<float> send(size_t(frames), 0.0f);
    const std::vector<float> burst = noise(3000, 3);
    std::copy(burst.begin(), burst.begin() + 128, send.begin());
    std::copy(burst.begin(), burst.end(), send.begin() + 4000);
    const std::vector<float> dry = noise(2 * frames, 11);
    for (const Case& c : cases) {
        for (const int block : laneBlocks) {
            SCOPED_TRACE(testing::Message() << "time " << c.time << " highCut " << c.highCut << " lowCut "
                                            << c.lowCut << " volume " << c.volume << " block " << block);
            bool clear = false;
            expectLaneKernelsMatch(fresh(c.time, c.highCut, c.lowCut, c.volume), send, dry, block, [&](int end) {
                if (end >= 1000 && end <= 4000) clear |= stateIsClear(reference);
            });
            EXPECT_EQ(clear, c.clearBetweenBursts);
        }
    }
}

// The kernels' copies of each line's first samples are their own, taken again on every call:
// a render may change its SimdLevel from call to call, the scalar reverb keeping no copies.
TEST(Reverb, LaneKernelsTakeOverFromAnyLevel) {
    ArithmeticGuard guard;
    const int frames = 6000, block = 97;
    const std::vector<float> send = noise(frames, 3);
    const std::vector<float> dry = noise(2 * frames, 11);
    reference = fresh(110, 64, 30, 100);
    lanes = reference;
    std::vector<float> want = dry, got = dry;
    for (int n = 0, call = 0; n < frames; n += block, ++call) {
        const int count = std::min(block, frames - n);
        reference.render(send.data() + n, want.data() + 2 * n, count, int32_t(SimdLevel::scalar));
        lanes.render(send.data() + n, got.data() + 2 * n, count, call % (bestSimdLevel() + 1));
    }
    EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * got.size()), 0);
    EXPECT_TRUE(sameState(lanes, reference));
}

// Silence after a state of which exactly one part decays into the subnormal range: a comb, an
// entry of either allpass, or a high-pass state (gains at time 64 are below 1). Each alone
// must clear the state.
TEST(Reverb, LaneKernelsClearOnTheSameUnderflows) {
    struct Case {
        const char* name;
        float lowCut;
        void (*seed)(Reverb&);
    };
    const Case cases[] = {
        {"comb", 0, [](Reverb& r) { r.combState[6] = 0x1.8p-126f; }},
        {"first allpass", 0,
         [](Reverb& r) {   // the second's entries stay far above the first's output
             fillLine(r, 10, 0x1.002p-126f);
             fillLine(r, 11, 1.0f);
         }},
        {"second allpass", 0, [](Reverb& r) { fillLine(r, 5, 0x1.002p-126f); }},
        {"high-pass", 8, [](Reverb& r) { r.outputState[1] = 0x1.02p-126f; }},
    };
    const std::vector<float> send(600, 0.0f);
    const std::vector<float> dry = noise(1200, 11);
    for (const Case& c : cases)
        for (const int block : laneBlocks) {
            SCOPED_TRACE(testing::Message() << c.name << " block " << block);
            static Reverb start;
            start = fresh(64, 64, c.lowCut, 100);
            for (int k = 0; k < 12; ++k) start.position[k] = 5 * k + 3;
            c.seed(start);
            ASSERT_FALSE(stateIsClear(start));
            expectLaneKernelsMatch(start, send, dry, block, [](int) {});
            EXPECT_TRUE(stateIsClear(reference));
        }
}

#if defined(CANTO_LANES_SSE2)
// The kernels' subnormal test, lane by lane, at the edges of the range and beyond it.
TEST(Reverb, LaneSubnormalTestMatchesTheScalarOne) {
    const uint32_t patterns[] = {0x00000000u, 0x00000001u, 0x007FFFFFu, 0x00800000u, 0x3F800000u,
                                 0x7F7FFFFFu, 0x7F800000u, 0x7FC00000u, 0x7FFFFFFFu};
    for (uint32_t p : patterns)
        for (uint32_t sign : {0u, 0x80000000u}) {
            const uint32_t bits = p | sign;
            float v;
            std::memcpy(&v, &bits, sizeof v);
            const bool want = std::fpclassify(v) == FP_SUBNORMAL;
            EXPECT_EQ(anyLane(subnormalLanes(_mm_setr_ps(0.0f, v, 1.0f, 0.0f))), want) << std::hex << bits;
        }
}
#endif
