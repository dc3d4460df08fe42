// The web player's engine interface, built natively: where it puts the song's end, and that
// a start with a seed repeats its bits, which the page's seek back relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/image_builder.h"
#include "tests/support/test_paths.h"
#include "tests/support/tick_recorder.h"
#include "web/canto_web.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void putImage(const std::vector<uint8_t>& image) {
    uint8_t* area = canto_image_area(uint32_t(image.size()));
    ASSERT_NE(area, nullptr);
    std::memcpy(area, image.data(), image.size());
    ASSERT_EQ(canto_check_image(uint32_t(image.size())), 1) << canto_problem_message();
}

// The 16-bit samples of the next frames, rendered in pieces of block frames.
std::vector<int16_t> renderSamples(int32_t frames, int32_t block) {
    std::vector<int16_t> samples;
    for (int32_t done = 0; done < frames; done += block) {
        int32_t n = std::min(block, frames - done);
        canto_render(n);
        const int16_t* s = canto_convert(n);
        samples.insert(samples.end(), s, s + 2 * n);
    }
    return samples;
}

TEST(WebGlue, SongEndIsTheFrameOfTheTickThatConsumesTheLastEvent) {
    // Two tempo records, and a last event that is a controller on a later channel.
    ImageWriter::SongData tempoChange = TestImage::song();
    tempoChange.tempos = {{0, 371519}, {300, 250000}};
    tempoChange.channels[0].notes = {{0, 60, 100}, {500, 60, 0}};
    tempoChange.channels[5].notes = {{10, 64, 90}, {20, 64, 0}};
    tempoChange.channels[5].controllers[6] = {{905, 80}};
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    };
    const Case cases[] = {
        {"built-in song", readFile(sourcePath("data/song.img"))},
        {"sing demo", readFile(sourcePath("data/sing_demo.img"))},
        {"tempo change", TestImage::build(tempoChange)},
    };
    for (const Case& c : cases) {
        uint64_t lastTick;
        {
            TickRecorder recorder(c.image);
            recorder.renderToEnd(1000);
            ASSERT_FALSE(recorder.ticks.empty()) << c.name;
            lastTick = recorder.ticks.back().frame;
        }
        putImage(c.image);
        ASSERT_EQ(canto_open(1, 1, 1), 1) << c.name;
        EXPECT_EQ(canto_song_end(), double(lastTick)) << c.name;
    }
}

TEST(WebGlue, SeededStartsRepeatTheirBitsWhateverTheRenderPieces) {
    // 30 s of the built-in song: its noise decides bits from about 12 s on.
    const int32_t frames = 30 * 44100;
    ASSERT_EQ(canto_open(0, 1, 7), 1);
    const std::vector<int16_t> first = renderSamples(frames, 8192);
    EXPECT_EQ(canto_position(), double(frames));
    canto_restart();
    EXPECT_EQ(canto_position(), 0.0);
    EXPECT_EQ(renderSamples(frames, 128), first);
    ASSERT_EQ(canto_open(0, 1, 8), 1);
    EXPECT_NE(renderSamples(frames, 8192), first);
}

TEST(WebGlue, DamagedAndOversizedImagesAreRefused) {
    std::vector<uint8_t> image = readFile(sourcePath("data/song.img"));
    image.resize(1000);
    std::memcpy(canto_image_area(uint32_t(image.size())), image.data(), image.size());
    EXPECT_EQ(canto_check_image(uint32_t(image.size())), 0);
    EXPECT_EQ(canto_problem_offset(), 22.0);
    EXPECT_NE(std::strstr(canto_problem_message(), "runs past the end"), nullptr);
    EXPECT_EQ(canto_image_area(canto_image_area_bytes() + 1), nullptr);
}

} // namespace
