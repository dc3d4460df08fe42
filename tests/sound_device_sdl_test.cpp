// The Linux device layer on SDL's timer-paced silent driver, with no pass run but the ones a
// test asks for: the driver plays the ring at a sound card's pace, so a ring that is not
// refilled runs dry, and the layer counts it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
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

} // namespace
