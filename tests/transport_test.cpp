// The transport: tick pacing in samples, the render paths, and open/play/stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "player/sequencer.h"
#include "player/song_player.h"
#include "tests/support/image_builder.h"
#include "tests/support/test_paths.h"
#include "tests/support/tick_recorder.h"

namespace {

using ImageWriter::SongData;

bool allZero(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
}

// 0 = the default tempo; notes (note-on, note-off pairs) at the given times on channel 0.
std::vector<uint8_t> songWithNotesAt(std::vector<uint32_t> times, uint32_t tempo = 0) {
    SongData s = TestImage::song();
    if (tempo) s.tempos = {{0, tempo}};
    for (uint32_t t : times) s.channels[0].notes.push_back({t, 60, uint8_t(s.channels[0].notes.size() % 2 ? 0 : 100)});
    return TestImage::build(s);
}

TEST(Transport, IntervalCarriesTheRemainder) {
    // 371,519 µs per beat at 128 ticks per beat: 127.99990546875 samples per tick.
    uint32_t remainder = 0;
    EXPECT_EQ(tickInterval(1, 163839879, 1280000, remainder), 127u);
    EXPECT_EQ(remainder, 1279879u);
    EXPECT_EQ(tickInterval(1, 163839879, 1280000, remainder), 128u);
    EXPECT_EQ(remainder, 1279758u);
    EXPECT_EQ(tickInterval(0, 163839879, 1280000, remainder), 0u);
    EXPECT_EQ(remainder, 1279758u);
    // The product is 64-bit: the largest tick distance at the largest tempo does not wrap.
    remainder = 0;
    EXPECT_EQ(tickInterval(0xFFFFFF, 0xFFFFFFFFu, 10000, remainder), 0xFFFFFFull * 0xFFFFFFFFull / 10000);
}

TEST(Transport, CarriedRemainderDoesNotWrapAtTheLargestDenominator) {
    // 429,496 ticks per beat at 6,802,721 µs per beat: each tick is 0.6985 of a sample, so
    // two remainders sum past 2^32 and the second tick must still gain its sample.
    const uint32_t numerator = 6802721u * 441u, denominator = 429496u * 10000u;
    uint32_t remainder = 0;
    EXPECT_EQ(tickInterval(1, numerator, denominator, remainder), 0u);
    EXPECT_EQ(remainder, numerator);
    EXPECT_EQ(tickInterval(1, numerator, denominator, remainder), 1u);
    EXPECT_EQ(remainder, 2u * uint64_t(numerator) - denominator);
}

TEST(Transport, TicksLandOnTheCarriedSamplePositions) {
    TickRecorder recorder(songWithNotesAt({0, 1, 2, 3}, 371519));
    recorder.render(127);   // the tick due at the end of a request runs inside it
    EXPECT_EQ(recorder.ticks.size(), 2u);
    recorder.render(1024);
    ASSERT_EQ(recorder.ticks.size(), 4u);
    const uint64_t frames[4] = {0, 127, 255, 383};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(recorder.ticks[size_t(i)].frame, frames[i]) << "tick " << i;
}

TEST(Transport, TickPositionsDoNotDependOnTheRequestSizes) {
    std::ifstream file(sourcePath("data/song.img"), std::ios::binary);
    std::vector<uint8_t> image{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(image.empty());
    std::vector<TickRecord> reference;
    for (int32_t block : {16376, 8, 1000, 4104}) {
        TickRecorder recorder(image);
        recorder.renderToEnd(block);
        ASSERT_GT(recorder.ticks.size(), 100u);
        if (reference.empty()) reference = recorder.ticks;
        EXPECT_EQ(recorder.ticks, reference) << "requests of " << block << " frames";
    }
}

TEST(Transport, FirstTickRunsBeforeAnyFrameAndAZeroRequestRunsNone) {
    TickRecorder recorder(songWithNotesAt({100, 200}));
    recorder.render(0);
    EXPECT_TRUE(recorder.ticks.empty());
    EXPECT_EQ(recorder.player->snapshot().engineCalls, 0u);
    recorder.render(8);
    ASSERT_EQ(recorder.ticks.size(), 1u);
    EXPECT_EQ(recorder.ticks[0].frame, 0u);
    EXPECT_EQ(recorder.ticks[0].time, 100u);
}

TEST(Transport, RestOfTheRequestAfterTheLastEventIsOneEngineCall) {
    // Ticks at frames 0 and 172; then 828 frames in one piece.
    TickRecorder recorder(songWithNotesAt({0, 1}));
    recorder.render(1000);
    ASSERT_EQ(recorder.ticks.size(), 2u);
    EXPECT_EQ(recorder.ticks[1].frame, 172u);
    SongPlayer::Snapshot s = recorder.player->snapshot();
    EXPECT_FALSE(s.playing);
    EXPECT_FALSE(s.muted);
    EXPECT_EQ(s.engineCalls, 2u);
    EXPECT_EQ(s.framesRendered, 1000u);
    recorder.render(512);   // the not-playing path: the engine keeps sounding, no ticks
    s = recorder.player->snapshot();
    EXPECT_EQ(s.engineCalls, 3u);
    EXPECT_EQ(s.framesRendered, 1512u);
    EXPECT_EQ(recorder.ticks.size(), 2u);
}

TEST(Transport, StopSilencesAndPlayRestartsFromTheStart) {
    TickRecorder recorder(songWithNotesAt({0, 128, 256, 384}));
    recorder.render(50000);
    ASSERT_EQ(recorder.ticks.size(), 3u);
    std::vector<TickRecord> firstRun = recorder.ticks;

    recorder.player->stop();
    uint64_t calls = recorder.player->snapshot().engineCalls;
    EXPECT_TRUE(allZero(recorder.render(4096)));
    SongPlayer::Snapshot s = recorder.player->snapshot();
    EXPECT_TRUE(s.muted);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(s.engineCalls, calls);
    EXPECT_EQ(recorder.ticks.size(), 3u);

    recorder.ticks.clear();
    recorder.player->play();
    recorder.render(50000);
    EXPECT_EQ(recorder.ticks, firstRun);
}

TEST(Transport, OpenedSilentAndUnparsableImageNeverPlays) {
    {
        // After open and before play: silence, no ticks.
        std::vector<uint8_t> image = songWithNotesAt({0, 1});
        auto player = std::make_unique<SongPlayer>();
        ASSERT_TRUE(player->open(image.data()));
        std::vector<float> out(64, 1.0f);
        player->render(out.data(), 32);
        EXPECT_TRUE(allZero(out));
        EXPECT_TRUE(player->snapshot().muted);
    }
    {
        std::vector<uint8_t> image = songWithNotesAt({0, 1});
        // Globals size field (after the tempo count and one channel track) out of range.
        uint32_t globalsField = 12 + (4 + 2 * 5 + 4 + 4 + 7 * 4) + 15 * 4;
        image[globalsField + 3] = 0x80;
        TickRecorder recorder(image);
        EXPECT_FALSE(recorder.opened());
        EXPECT_TRUE(allZero(recorder.render(256)));
        EXPECT_TRUE(recorder.ticks.empty());
        EXPECT_TRUE(recorder.player->snapshot().muted);
    }
}

} // namespace
