// The sequencer's command streams, tick by tick, as the transport runs them.
#include <gtest/gtest.h>

#include "player/song_player.h"
#include "tests/support/image_builder.h"
#include "tests/support/tick_recorder.h"

namespace {

using ImageWriter::SongData;
using Bytes = std::vector<uint8_t>;

// Ticks of a song rendered in one long request. At the default tempo (500,000 µs per beat,
// 128 ticks per beat) one tick is 172.265625 frames.
std::vector<TickRecord> ticksOf(const SongData& song) {
    TickRecorder recorder(TestImage::build(song));
    EXPECT_TRUE(recorder.opened());
    recorder.renderToEnd(65536);
    return recorder.ticks;
}

struct StreamCase {
    const char* name;
    SongData song;
    std::vector<TickRecord> expected;
};

std::vector<StreamCase> streamCases() {
    std::vector<StreamCase> cases;
    {
        // Programs, controllers in ascending order, pitch bend, then notes; channels in order;
        // running status across lists of the same kind; data bytes unmasked.
        SongData s = TestImage::song();
        auto& c0 = s.channels[0];
        c0.notes = {{0, 60, 100}};
        c0.programs = {{0, 5}};
        c0.controllers[6] = {{0, 100}};
        c0.controllers[0] = {{0, 3}};
        c0.pitchBends = {{0, 1, 2}};
        auto& c1 = s.channels[1];
        c1.notes = {{0, 62, 90}};
        c1.programs = {{0, 200}};
        cases.push_back({"one tick in list order", s,
                         {{0, 0, {0xC0, 5, 0xB0, 1, 3, 7, 100, 0xE0, 1, 2, 0x90, 60, 100, 0xC1, 200, 0x91, 62, 90, 0xFD}}}});
    }
    {
        // Notes sharing a tick share one status byte; a note-off and a note-on at one time come
        // in stored order; the note value 1 -> 0 is stored as the delta 0xFF.
        SongData s = TestImage::song();
        s.channels[2].notes = {{0, 1, 100}, {10, 1, 0}, {10, 0, 100}, {20, 0, 0}};
        cases.push_back({"notes at one tick", s,
                         {{0, 0, {0x92, 1, 100, 0xFD}},
                          {1722, 10, {0x92, 1, 0, 0, 100, 0xFD}},
                          {3445, 20, {0x92, 0, 0, 0xFD}}}});
    }
    {
        // A second program change at the same time waits for the next tick, zero frames later.
        SongData s = TestImage::song();
        s.channels[0].notes = {{0, 60, 100}, {4, 60, 0}};
        s.channels[0].programs = {{0, 3}, {0, 1}};
        cases.push_back({"two program changes at one time", s,
                         {{0, 0, {0xC0, 3, 0x90, 60, 100, 0xFD}},
                          {0, 0, {0xC0, 1, 0xFD}},
                          {689, 4, {0x90, 60, 0, 0xFD}}}});
    }
    {
        // A tick with only a tempo record writes the end byte alone; the new tempo paces the
        // rest: 64 ticks at 500,000 µs = 11,025 frames, then 64 at 250,000 µs = 5,512.5.
        SongData s = TestImage::song();
        s.tempos = {{0, 500000}, {64, 250000}};
        s.channels[0].notes = {{0, 60, 100}, {128, 60, 0}, {192, 60, 0}};
        cases.push_back({"tempo-only tick", s,
                         {{0, 0, {0x90, 60, 100, 0xFD}},
                          {11025, 64, {0xFD}},
                          {16537, 128, {0x90, 60, 0, 0xFD}},
                          {22050, 192, {0x90, 60, 0, 0xFD}}}});
    }
    return cases;
}

TEST(Sequencer, CommandStreams) {
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ticksOf(c.song), c.expected);
    }
}

TEST(Sequencer, StreamLongerThanTheBufferContinuesAtTheSameTime) {
    SongData s = TestImage::song();
    for (int i = 0; i < 2100; ++i) s.channels[0].notes.push_back({0, uint8_t(i % 128), 100});
    std::vector<TickRecord> ticks = ticksOf(s);
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].bytes.size(), 4096u);   // status, 2,047 pairs, end byte
    EXPECT_EQ(ticks[1].bytes.size(), 1u + 2 * 53 + 1);
    Bytes notes;
    for (const TickRecord& t : ticks) {
        EXPECT_EQ(t.frame, 0u);
        EXPECT_EQ(t.time, 0u);
        EXPECT_EQ(t.bytes.front(), 0x90);
        EXPECT_EQ(t.bytes.back(), 0xFD);
        notes.insert(notes.end(), t.bytes.begin() + 1, t.bytes.end() - 1);
    }
    for (int i = 0; i < 2100; ++i) {
        EXPECT_EQ(notes[size_t(2 * i)], i % 128);
        EXPECT_EQ(notes[size_t(2 * i + 1)], 100);
    }
}

TEST(Sequencer, EndsAfterTheLastEventAndStaysIdle) {
    SongData s = TestImage::song();
    s.channels[0].notes = {{0, 60, 100}, {1, 60, 0}};
    TickRecorder recorder(TestImage::build(s));
    recorder.render(1024);
    EXPECT_EQ(recorder.ticks.size(), 2u);
    EXPECT_FALSE(recorder.player->snapshot().playing);
    recorder.player->tick();   // does nothing once the song has ended
    recorder.render(1024);
    EXPECT_EQ(recorder.ticks.size(), 2u);
    EXPECT_EQ(recorder.player->snapshot().songTime, 1u);
}

} // namespace
