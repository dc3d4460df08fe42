// The song's length without rendering is the frame at which the transport runs its last tick.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/embedded.h"
#include "player/sequencer.h"
#include "player/song_image.h"
#include "player/song_length.h"
#include "tests/support/image_builder.h"
#include "tests/support/test_paths.h"
#include "tests/support/tick_recorder.h"

namespace {

std::vector<uint8_t> fileImage(const std::string& relative) {
    std::ifstream in(sourcePath(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tempo changes between the notes, at times that leave remainders to carry.
std::vector<uint8_t> tempoChanges() {
    ImageWriter::SongData song = TestImage::song();
    song.tempos = {{0, 500000}, {100, 333333}, {250, 612345}, {391, 250001}};
    auto& notes = song.channels[2].notes;
    for (uint32_t time : {0u, 37u, 251u, 400u}) notes.push_back({time, 60, 100});
    notes.push_back({977, 60, 0});
    return TestImage::build(song);
}

// So many notes at one time that the tick's stream does not fit the command buffer: the
// events wait for further ticks at the same time.
std::vector<uint8_t> splitTick() {
    ImageWriter::SongData song = TestImage::song();
    song.tempos = {{0, 480000}};
    for (auto& channel : song.channels) {
        for (int note = 0; note < 128; ++note) channel.notes.push_back({64, uint8_t(note), 1});
        channel.notes.push_back({300, 0, 0});
    }
    return TestImage::build(song);
}

} // namespace

TEST(SongLength, IsTheFrameOfTheTransportsLastTick) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    } cases[] = {
        {"built-in song", std::vector<uint8_t>(songImage, songImage + songImageSize)},
        {"sing demo", fileImage("data/sing_demo.img")},
        {"tempo changes", tempoChanges()},
        {"split tick", splitTick()},
        {"no events", TestImage::build(TestImage::song())},
    };
    for (Case& c : cases) {
        SongImage view;
        ASSERT_TRUE(parseSongImage(c.image.data(), view)) << c.name;
        uint64_t length = songEndFrame(view);
        TickRecorder recorder(c.image);
        ASSERT_TRUE(recorder.opened()) << c.name;
        recorder.renderToEnd(997);
        ASSERT_FALSE(recorder.ticks.empty()) << c.name;
        EXPECT_EQ(length, recorder.ticks.back().frame) << c.name;
        if (std::string(c.name) == "split tick") {
            EXPECT_GT(recorder.ticks.size(), 3u);
            EXPECT_EQ(recorder.ticks[1].time, recorder.ticks[2].time);
        }
    }
}

// At any output rate the clock's frames add up to the exact tick times scaled to that rate:
// nothing is lost or gained in the remainders, however many intervals. (Sizes chosen so the
// exact products fit 64 bits.)
TEST(SongLength, TickClockKeepsExactTimeAtEveryRate) {
    struct Case {
        uint32_t tickNumerator;     // tempo x 441
        uint32_t tickDenominator;   // timeDivision x 10,000
    } cases[] = {{500000u * 441u, 480u * 10000u}, {333333u * 441u, 96u * 10000u}, {250001u * 441u, 7u * 10000u}};
    for (const Case& c : cases) {
        for (int32_t rate : {8000, 22050, 44100, 48000, 96000, 192000}) {
            TickClock clock{rate, 0, 0};
            uint64_t ticks = 0, frames = 0;
            uint32_t step = 1;
            for (int i = 0; i < 500; ++i) {
                step = step * 1103515245u + 12345u;
                uint32_t distance = step >> 24;   // 0 .. 255 ticks
                frames += clock.interval(distance, c.tickNumerator, c.tickDenominator);
                ticks += distance;
                uint64_t exact = ticks * c.tickNumerator * uint64_t(rate) / (uint64_t(c.tickDenominator) * 44100u);
                ASSERT_EQ(frames, exact) << "rate " << rate << ", interval " << i;
            }
        }
    }
}
