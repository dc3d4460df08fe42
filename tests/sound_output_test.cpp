// The streaming output against an in-memory device: pacing, ring arithmetic, conversion,
// lost rings, failures of open and a close that outlasts its wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "output/sample_convert.h"
#include "output/sound_output.h"
#include "output/sound_output_testing.h"
#include "tests/support/fake_sound_device.h"

namespace {

// Writes sample k of each request as (first + k) / 32,768, so ring samples can be traced
// back to their place in floatScratch.
struct Recorder {
    std::vector<int32_t> requests;   // frame counts
    float first = 0.0f;
    float constant = std::numeric_limits<float>::quiet_NaN();   // when set, every sample
};

int32_t record(void* context, float* output, int32_t frames) {
    Recorder* recorder = static_cast<Recorder*>(context);
    recorder->requests.push_back(frames);
    for (int32_t k = 0; k < frames * 2; ++k)
        output[k] = std::isnan(recorder->constant) ? (recorder->first + float(k)) / 32768.0f
                                                   : recorder->constant;
    return 0;
}

class SoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeSoundDevice().reset();
        SoundOutput::testing::setDeviceFactory(createFakeSoundDevice);
        SoundOutput::testing::setThreadEnabled(false);
    }
    void TearDown() override {
        SoundOutput::close();
        SoundOutput::testing::setThreadEnabled(true);
        SoundOutput::testing::setDeviceFactory(nullptr);
    }
    void openWith(Recorder& recorder) { ASSERT_TRUE(SoundOutput::open(record, &recorder, nullptr)); }
    void passAt(uint32_t cursor) {
        fakeSoundDevice().playCursor = cursor;
        SoundOutput::testing::runPass();
    }
};

TEST_F(SoundOutputTest, OpenZeroesAndStartsTheRingInItsFormat) {
    Recorder recorder;
    fakeSoundDevice().playCursor = 1000;
    openWith(recorder);
    FakeSoundDevice& fake = fakeSoundDevice();
    EXPECT_EQ(fake.ringFormat.formatTag, 1);
    EXPECT_EQ(fake.ringFormat.channels, 2);
    EXPECT_EQ(fake.ringFormat.samplesPerSecond, 44100u);
    EXPECT_EQ(fake.ringFormat.averageBytesPerSecond, 176400u);
    EXPECT_EQ(fake.ringFormat.blockAlign, 4);
    EXPECT_EQ(fake.ringFormat.bitsPerSample, 16);
    EXPECT_EQ(fake.ringFormat.extraSize, 0);
    EXPECT_EQ(fake.ringFlags, 0x18000u);
    EXPECT_TRUE(fake.playing);
    for (uint32_t i = 0; i < sizeof(fake.ring); ++i) ASSERT_EQ(fake.ring[i], 0) << "byte " << i;
    ASSERT_GE(fake.events.size(), 2u);
    EXPECT_EQ(fake.events[0], "lock 0 65536");
    EXPECT_EQ(fake.events[1], "unlock");
    // Negative until the device has played one whole ring.
    EXPECT_EQ(SoundOutput::position(), -65536 + 1000);
    EXPECT_TRUE(recorder.requests.empty());
}

TEST_F(SoundOutputTest, PassesRenderExactlyTheFramesPlayed) {
    struct Step {
        uint32_t cursor;
        int32_t frames;          // 0: no callback
        uint32_t writePosition;
    };
    const Step steps[] = {
        {0x1F, 0, 0},                  // below one 8-frame unit: no work
        {0x20, 8, 0x20},
        {0x1000, 1016, 0x1000},
        {0x1000, 0, 0x1000},
        {0xF000, 14336, 0xF000},
        {0x0107, 1088, 0x100},         // wrapped: 0x100 + 65,536 - 0xF000 bytes
        {0x00FF, 16376, 0xE0},         // just short of a whole ring: the largest request
    };
    Recorder recorder;
    openWith(recorder);
    int64_t total = 0;
    for (const Step& step : steps) {
        recorder.requests.clear();
        passAt(step.cursor);
        if (step.frames == 0) {
            EXPECT_TRUE(recorder.requests.empty()) << "cursor " << step.cursor;
        } else {
            ASSERT_EQ(recorder.requests.size(), 1u) << "cursor " << step.cursor;
            EXPECT_EQ(recorder.requests[0], step.frames) << "cursor " << step.cursor;
            total += 4 * step.frames;
        }
        EXPECT_EQ(SoundOutput::testing::writePosition(), step.writePosition);
        EXPECT_EQ(SoundOutput::testing::bytesRendered(), -65536 + total);
    }
}

TEST_F(SoundOutputTest, RequestsAreWholeUnitsWithinOneRing) {
    Recorder recorder;
    openWith(recorder);
    uint32_t random = 12345;
    int64_t total = 0;
    for (int i = 0; i < 2000; ++i) {
        random = random * 1664525u + 1013904223u;
        passAt(random >> 16);
        for (int32_t frames : recorder.requests) {
            ASSERT_EQ(frames % 8, 0);
            ASSERT_GE(frames, 8);
            ASSERT_LE(frames, 16376);
            total += 4 * frames;
        }
        recorder.requests.clear();
        ASSERT_EQ(SoundOutput::testing::writePosition(), (random >> 16) & ~31u);
    }
    EXPECT_EQ(int64_t(SoundOutput::testing::bytesRendered()), (-65536 + total) % 0x100000000LL);
}

TEST_F(SoundOutputTest, WrappedRangeFillsTwoRegionsInScratchOrder) {
    Recorder recorder;
    openWith(recorder);
    passAt(0xF000);
    recorder.first = 0.0f;
    fakeSoundDevice().events.clear();
    passAt(0x0100);
    FakeSoundDevice& fake = fakeSoundDevice();
    ASSERT_EQ(fake.events.size(), 2u);
    EXPECT_EQ(fake.events[0], "lock 61440 4352");
    EXPECT_EQ(fake.events[1], "unlock");
    // First region: samples 0 .. 2,047 at the end of the ring; the second continues at 2,048.
    EXPECT_EQ(fake.sample(0xF000), 0);
    EXPECT_EQ(fake.sample(0xFFFE), 2047);
    EXPECT_EQ(fake.sample(0x0000), 2048);
    EXPECT_EQ(fake.sample(0x00FE), 2175);
    EXPECT_EQ(SoundOutput::testing::floatScratch()[2048], 2048.0f / 32768.0f);
    EXPECT_EQ(fake.sample(0x0100), 128);   // beyond the range: still the previous pass
}

TEST(SampleConvert, VolumeRoundingAndClipLevel) {
    struct Case {
        float sample;
        float volume;
        int16_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.0f, 1.0f, 32600},           // 32,768 clipped
        {-1.0f, 1.0f, -32600},
        {0.99f, 1.0f, 32440},          // 32,440.32
        {0.5f, 0.25f, 4096},
        {0.5f / 32768.0f, 1.0f, 0},    // ties go to even
        {1.5f / 32768.0f, 1.0f, 2},
        {2.5f / 32768.0f, 1.0f, 2},
        {-2.5f / 32768.0f, 1.0f, -2},
        {-3.5f / 32768.0f, 1.0f, -4},
        {32600.5f / 32768.0f, 1.0f, 32600},
        {-32599.75f / 32768.0f, 1.0f, -32600},
        {1000.0f, 1.0f, 32600},        // far outside int32 after scaling
        {inf, 1.0f, 32600},
        {-inf, 1.0f, -32600},
        {nan, 1.0f, -32600},
        {0.3f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertSample(c.sample, c.volume * 32768.0f), c.expected)
            << c.sample << " at volume " << c.volume;
        // The block conversion, four at a time and then one by one, gives the same values.
        float block[7];
        int16_t converted[7];
        for (float& f : block) f = c.sample;
        convertSamples(block, converted, 7, c.volume * 32768.0f);
        for (int16_t v : converted) EXPECT_EQ(v, c.expected) << c.sample << " in a block";
    }
    // The product is formed exactly: rounded to float first it would be 18,652.5, a tie that
    // goes to 18,652; the exact 18,652.50046 gives 18,653.
    EXPECT_EQ(convertSample(0x1.a059b8p-1f, 0.7f * 32768.0f), 18653);
}

TEST_F(SoundOutputTest, VolumeAppliesFromTheNextConversion) {
    Recorder recorder;
    recorder.constant = 0.5f;
    openWith(recorder);
    passAt(0x100);
    EXPECT_EQ(fakeSoundDevice().sample(0), 16384);
    SoundOutput::setVolume(0.25f);
    passAt(0x200);
    EXPECT_EQ(fakeSoundDevice().sample(0x100), 4096);
    EXPECT_EQ(fakeSoundDevice().sample(0x1FE), 4096);
}

TEST_F(SoundOutputTest, PositionCountsPlayedBytesUntilTheThreadFallsBehind) {
    Recorder recorder;
    openWith(recorder);
    passAt(8192);
    fakeSoundDevice().playCursor = 8192 + 100;
    EXPECT_EQ(SoundOutput::position(), -65536 + 8192 + 100);
    fakeSoundDevice().playCursor = 8192 + 16384;   // 93 ms unserved: keep the last answer
    EXPECT_EQ(SoundOutput::position(), -65536 + 8192 + 100);
    passAt(8192 + 16384);
    EXPECT_EQ(SoundOutput::position(), -65536 + 8192 + 16384);
}

TEST_F(SoundOutputTest, UnderrunsAreTheDevicesCountAndOutliveClose) {
    Recorder recorder;
    openWith(recorder);
    fakeSoundDevice().underruns = 3;
    EXPECT_EQ(SoundOutput::underruns(), 3u);
    fakeSoundDevice().underruns = 5;
    SoundOutput::close();
    EXPECT_EQ(SoundOutput::underruns(), 5u);
}

TEST_F(SoundOutputTest, LostRingIsRestoredAndThePassRepeated) {
    Recorder recorder;
    openWith(recorder);
    FakeSoundDevice& fake = fakeSoundDevice();

    fake.lostPositions = 2;
    passAt(0x400);
    EXPECT_EQ(fake.restores, 2);
    EXPECT_EQ(recorder.requests, std::vector<int32_t>{256});

    // A lost lock: its range stays counted and unwritten; the pass reads the cursor again.
    recorder.requests.clear();
    recorder.constant = 0.25f;
    fake.lostLocks = 1;
    fake.cursorAfterRestore = 0x1000;
    passAt(0x800);
    EXPECT_EQ(fake.restores, 3);
    EXPECT_EQ(recorder.requests, std::vector<int32_t>{512});
    EXPECT_EQ(SoundOutput::testing::bytesRendered(), -65536 + 0x1000);
    EXPECT_EQ(fake.sample(0x400), 0);
    EXPECT_EQ(fake.sample(0x800), 8192);
}

TEST_F(SoundOutputTest, RingThatStaysLostWaitsForALaterPass) {
    Recorder recorder;
    openWith(recorder);
    FakeSoundDevice& fake = fakeSoundDevice();
    fake.lostPositions = 1000;
    fake.restoreFails = true;
    passAt(0x400);
    EXPECT_EQ(fake.restores, 1);
    EXPECT_TRUE(recorder.requests.empty());
    fake.restoreFails = false;
    fake.lostPositions = 3;
    passAt(0x400);
    EXPECT_EQ(recorder.requests, std::vector<int32_t>{256});
}

TEST_F(SoundOutputTest, FailedOpenReleasesOnlyWhatExists) {
    using Step = FakeSoundDevice::Step;
    struct Case {
        Step failing;
        std::vector<std::string> released;
    };
    const Case cases[] = {
        {Step::create, {}},
        {Step::cooperativeLevel, {"release device"}},
        {Step::primary, {"release device"}},
        {Step::ring, {"release primary", "release device"}},
        {Step::lock, {"release ring", "release primary", "release device"}},
        {Step::unlock, {"release ring", "release primary", "release device"}},
        {Step::play, {"release ring", "release primary", "release device"}},
    };
    for (const Case& c : cases) {
        FakeSoundDevice& fake = fakeSoundDevice();
        fake.reset();
        fake.failing = c.failing;
        Recorder recorder;
        EXPECT_FALSE(SoundOutput::open(record, &recorder, nullptr));
        std::vector<std::string> released;
        for (const std::string& event : fake.events)
            if (event.rfind("release", 0) == 0) released.push_back(event);
        EXPECT_EQ(released, c.released) << int(c.failing);
        fake.events.clear();
        SoundOutput::close();   // again: nothing left to release
        SoundOutput::lock();    // no-ops while closed
        SoundOutput::unlock();
        SoundOutput::testing::runPass();
        EXPECT_TRUE(fake.events.empty());
        EXPECT_TRUE(recorder.requests.empty());
    }
    fakeSoundDevice().reset();
    Recorder recorder;
    EXPECT_TRUE(SoundOutput::open(record, &recorder, nullptr));
}

// The callback below blocks until released, so the output thread outlives close's wait.
std::atomic<bool> callbackEntered{false};
std::atomic<bool> releaseCallback{false};

int32_t blockingRender(void*, float* output, int32_t frames) {
    callbackEntered = true;
    while (!releaseCallback) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int32_t k = 0; k < frames * 2; ++k) output[k] = 0.0f;
    return 0;
}

TEST_F(SoundOutputTest, CloseLeavesEverythingToAThreadThatDidNotEnd) {
    SoundOutput::testing::setThreadEnabled(true);
    FakeSoundDevice& fake = fakeSoundDevice();
    fake.playCursor = 0x400;
    ASSERT_TRUE(SoundOutput::open(blockingRender, nullptr, nullptr));
    while (!callbackEntered) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    SoundOutput::close();   // returns after its wait with the thread still inside the callback
    for (const std::string& event : fake.events) EXPECT_NE(event.rfind("release", 0), 0u) << event;
    Recorder recorder;
    EXPECT_FALSE(SoundOutput::open(record, &recorder, nullptr));
    SoundOutput::close();
    SoundOutput::lock();    // closed to the client: must not wait for the thread's lock
    SoundOutput::unlock();

    releaseCallback = true;
    bool reopened = false;
    for (int i = 0; i < 2000 && !reopened; ++i) {
        reopened = SoundOutput::open(record, &recorder, nullptr);
        if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(reopened);
    // The new thread calls back into recorder, which lives on this stack: it ends before the
    // recorder does, and before its events are read.
    SoundOutput::close();
    std::vector<std::string> released;
    for (const std::string& event : fake.events)
        if (event.rfind("release", 0) == 0) released.push_back(event);
    const std::vector<std::string> once = {"release ring", "release primary", "release device"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(released, twice);   // by the thread that did not end, then by the last close
}

} // namespace
