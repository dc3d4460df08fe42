// The Linux device layer on SDL's timer-paced silent driver, with no pass run but the ones a
// test asks for: the driver plays the ring at a sound card's pace, so a ring that is not
// refilled runs dry, and the layer counts it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "output/sound_device.h"
#include "output/sound_output.h"
#include "output/sound_output_testing.h"

namespace {

class SdlRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        SoundOutput::testing::setThreadEnabled(false);
    }
    void TearDown() override {
        SoundOutput::close();
        SoundOutput::testing::setThreadEnabled(true);
    }
    static uint32_t waitForUnderruns(uint32_t count) {
        for (int i = 0; i < 2000 && SoundOutput::underruns() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return SoundOutput::underruns();
    }
};

TEST_F(SdlRingTest, RingLeftUnwrittenRunsDryOnceUntilTheNextWrite) {
    ASSERT_TRUE(SoundOutput::open(nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(SDL_GetCurrentAudioDriver()), "dummy");
    EXPECT_EQ(silentDeviceReason(), nullptr);   // the driver asked for, not a stand-in
    EXPECT_EQ(waitForUnderruns(1), 1u);
    // Two more rings' time without a write: still the same underrun.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(SoundOutput::underruns(), 1u);
    SoundOutput::testing::runPass();
    EXPECT_EQ(waitForUnderruns(2), 2u);
    SoundOutput::close();
    EXPECT_EQ(SoundOutput::underruns(), 2u);
}

// The device takes the ring in whole periods: long ones for the piece's ring, so the output
// thread renders in few large passes; a quarter of a short ring at most, so it is refilled in
// time (canto-tool play's default ring of about 40 ms, and the shortest).
TEST_F(SdlRingTest, DeviceTakesTheRingInPeriodsSizedToIt) {
    struct Case {
        uint32_t ringBytes;
        uint32_t periodFrames;
    };
    const Case cases[] = {{ringBytes, 2048}, {1792 * bytesPerFrame, 256}, {minRingBytes, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ringBytes);
        ASSERT_TRUE(SoundOutput::open(nullptr, nullptr, nullptr, c.ringBytes));
        // Passes follow the cursor closely, so each step of it shows as a write position.
        std::set<uint32_t> positions;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        while (std::chrono::steady_clock::now() < end && positions.size() < 6) {
            SoundOutput::testing::runPass();
            positions.insert(SoundOutput::testing::writePosition());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        SoundOutput::close();
        ASSERT_GE(positions.size(), 3u);
        const uint32_t period = c.periodFrames * bytesPerFrame;
        uint32_t step = c.ringBytes;
        for (auto at = positions.begin(), next = std::next(at); next != positions.end(); ++at, ++next) {
            EXPECT_EQ(*next % period, 0u);
            step = std::min(step, *next - *at);
        }
        EXPECT_EQ(step, period);
    }
}

} // namespace
