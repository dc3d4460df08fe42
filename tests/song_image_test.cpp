// The song image view and the writer that produces images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "player/song_image.h"
#include "tests/support/image_builder.h"

namespace {

using ImageWriter::SongData;
using Bytes = std::vector<uint8_t>;

// Stores the value low byte first, as readU32 is expected to read it back. It overwrites in place
// and does not grow the image, so the four bytes from at on must already exist.
void putU32(Bytes& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// An image whose speech block is replaced: everything before its size field, then block.
Bytes withSpeechBlock(const Bytes& block) {
    Bytes image = TestImage::build(TestImage::song(1));   // no lyrics: a 4-byte size field 0 at the end
    // The builder's zero size field is cut off and replaced by one holding block.size(), so the
    // field agrees with the bytes that follow it.
    image.resize(image.size() - 4);
    Bytes size(4);
    putU32(size, 0, uint32_t(block.size()));
    image.insert(image.end(), size.begin(), size.end());
    image.insert(image.end(), block.begin(), block.end());
    return image;
}

TEST(SongImage, ViewPointsIntoTheImage) {
    SongData s = TestImage::song(2);
    // Later than the last event, the tempo change at tick 300, so the view has to report the
    // stored value and not one worked out from the events.
    s.maxTime = 999;
    s.tempos = {{0, 371519, 3, 8, 6}, {300, 250000}};
    s.channels[0].notes = {{5, 60, 100}};
    auto& c5 = s.channels[5];
    c5.notes = {{0, 1, 2}, {7, 3, 4}};
    c5.programs = {{0, 1}};
    c5.pitchBends = {{2, 0, 64}};
    // Two of the three events share tick 1, and the values rise by one, which makes the stored
    // deltas easy to tell from the values themselves.
    c5.controllers[2] = {{1, 9}, {1, 10}, {4, 11}};
    s.lyrics = {"la", "lu"};
    Bytes image = TestImage::build(s);
    SongImage v;
    // The view keeps pointers into image, so image has to stay alive and unresized while v is in
    // use.
    ASSERT_TRUE(parseSongImage(image.data(), v));

    EXPECT_EQ(v.timeDivision, 128u);
    EXPECT_EQ(v.tickDenominator, 1280000u);
    EXPECT_EQ(v.maxTime, 999u);
    EXPECT_EQ(v.tempoRecords, image.data() + 12);
    ASSERT_EQ(v.tempoCount, 2u);
    TempoRecord t0 = readTempoRecord(v, 0), t1 = readTempoRecord(v, 1);
    EXPECT_EQ(t0.delta, 0u);
    EXPECT_EQ(t0.tempo, 371519u);
    EXPECT_EQ(t0.meterNumerator, 3);
    EXPECT_EQ(t0.meterDenominator, 8);
    EXPECT_EQ(t0.meterAux, 6);
    EXPECT_EQ(t1.delta, 300u);
    EXPECT_EQ(t1.tempo, 250000u);

    // Channel 0: one note and empty lists (4 + 5 + 4 + 4 + 7 * 4 bytes); channels 1..4 take
    // 4 bytes each, so channel 5's count field follows at 12 + 20 + 45 + 16.
    const uint8_t* c0 = image.data() + 32;
    // A list is a 4-byte count followed by its data. The single note takes 5 bytes, so the program
    // count sits at 9 and the program data at 13; an empty list still gets a pointer just past its
    // count.
    EXPECT_EQ(v.channels[0].notes.data, c0 + 4);
    EXPECT_EQ(v.channels[0].programs.data, c0 + 13);
    for (int c = 1; c < 5; ++c) EXPECT_EQ(v.channels[c].notes.count, 0u) << c;
    const uint8_t* c5Track = image.data() + 32 + 45 + 16;
    const ChannelTrack& t = v.channels[5];
    EXPECT_EQ(t.notes.count, 2u);
    EXPECT_EQ(t.notes.data, c5Track + 4);
    EXPECT_EQ(t.programs.count, 1u);
    // Two notes take 2 * 5 = 10 bytes, then comes the 4-byte program count. The one program takes
    // 4 bytes: three of time and one of value.
    EXPECT_EQ(t.programs.data, c5Track + 4 + 10 + 4);
    EXPECT_EQ(t.pitchBends.data, c5Track + 4 + 10 + 4 + 4 + 4);
    EXPECT_EQ(t.controllers[2].count, 3u);
    // After the notes come 8 bytes for the program list and 9 for the pitch bend list (count 4,
    // event 5), then the empty counts of controllers 0 and 1 and this list's own count: offset 43
    // from the channel's start.
    EXPECT_EQ(t.controllers[2].data, c5Track + 4 + 10 + 8 + 9 + 4 + 4 + 4);
    // Values are deltas: 9, 10, 11 are stored as 9, 1, 1 after the time planes.
    EXPECT_EQ(t.controllers[2].data[9], 9);
    EXPECT_EQ(t.controllers[2].data[10], 1);
    EXPECT_EQ(t.controllers[2].data[11], 1);

    EXPECT_EQ(readU32(v.globals - 4), 22u);
    EXPECT_EQ(v.globalsSize, 22u);
    EXPECT_EQ(v.patchMapSize, s.patchMap.size());
    // The text count, two 4-byte offsets, then "la" and "lu" with their closing zeros: 18 bytes.
    EXPECT_EQ(v.speechBlockSize, 4u + 2 * 4 + 3 + 3);
    EXPECT_EQ(0, std::memcmp(v.globals, TestImage::globals().data(), 22));
    EXPECT_EQ(v.patchMap, v.globals + 22 + 4);
    ASSERT_NE(v.speechBlock, nullptr);
    EXPECT_EQ(v.speechBlock, v.patchMap + s.patchMap.size() + 4);
    EXPECT_STREQ(v.lyrics.texts[0], "la");
    EXPECT_STREQ(v.lyrics.texts[1], "lu");
    // With a block present, entries beyond its texts are null; the default lyric is for songs
    // without a usable block.
    for (int k = 2; k < 256; ++k) EXPECT_EQ(v.lyrics.texts[k], nullptr) << k;
}

TEST(SongImage, SpeechBlockForms) {
    SongImage v;
    // Absent (size 0) or oversized (8,192): every entry is the default lyric.
    Bytes none = TestImage::build(TestImage::song(1));
    Bytes oversized = none;
    // Only the size field changes and no block bytes follow it, so the parser has to decide from
    // the size before reading further.
    putU32(oversized, oversized.size() - 4, 8192);
    for (const Bytes* image : {&none, &oversized}) {
        ASSERT_TRUE(parseSongImage(image->data(), v));
        EXPECT_EQ(v.speechBlock, nullptr);
        for (const char* text : v.lyrics.texts) EXPECT_STREQ(text, " ");
    }
    // One text: entry 0 only.
    Bytes one = withSpeechBlock({1, 0, 0, 0, 8, 0, 0, 0, '.', 0});
    ASSERT_TRUE(parseSongImage(one.data(), v));
    EXPECT_STREQ(v.lyrics.texts[0], ".");
    // The same view held default lyrics from the parse before, so this also shows that parsing
    // clears entries left from an earlier image.
    for (int k = 1; k < 256; ++k) EXPECT_EQ(v.lyrics.texts[k], nullptr);
    // More texts than entries: the first 256 fill the table, the rest are not reached.
    Bytes many(4 + 4 * 300);
    putU32(many, 0, 300);
    for (uint32_t k = 0; k < 300; ++k) {
        // Offsets count from the start of the block. The size before appending is where the text
        // will begin: 1204 for "0", 1206 for "1". The finished block is 2294 bytes, well under the
        // size limit, so only the text count is out of range.
        putU32(many, 4 + 4 * k, uint32_t(many.size()));
        std::string text = std::to_string(k);
        many.insert(many.end(), text.begin(), text.end());
        many.push_back(0);
    }
    Bytes full = withSpeechBlock(many);
    ASSERT_TRUE(parseSongImage(full.data(), v));
    EXPECT_STREQ(v.lyrics.texts[0], "0");
    EXPECT_STREQ(v.lyrics.texts[255], "255");
}

// The one song length: the default tempo until the first record applies, each record from
// its own tick on; the status line, info and render all ask songSeconds.
TEST(SongImage, SongSecondsFollowTheTempoRecords) {
    struct Case {
        std::vector<ImageWriter::TempoEvent> tempos;
        uint64_t ticks;
        double seconds;
    };
    // Event times are absolute ticks and a beat is 128 ticks. In the third row 128 ticks at
    // 250,000 us give 0.25 s, and the remaining 256 at 1,000,000 us give 2 s.
    const Case cases[] = {
        {{}, 256, 1.0},                                      // 2 beats at 500,000 us
        {{{1000, 250000}}, 2000, 1000 * 0.5 / 128 + 1000 * 0.25 / 128},   // 5.859 s, not 3.906
        {{{0, 250000}, {128, 1000000}}, 384, 0.25 + 2.0},
        {{{0, 250000}, {512, 1000000}}, 256, 0.5},          // a record after the tick: not yet
        {{{0, 250000}}, 0, 0.0},
    };
    for (const Case& c : cases) {
        SongData s = TestImage::song(1);
        s.tempos = c.tempos;
        Bytes image = TestImage::build(s);
        SongImage v;
        ASSERT_TRUE(parseSongImage(image.data(), v));
        EXPECT_DOUBLE_EQ(songSeconds(v, c.ticks), c.seconds) << c.ticks << " ticks, " << c.tempos.size() << " records";
    }
}

TEST(SongImage, BlockSizeLimits) {
    struct Case {
        bool patch;       // false: the globals block
        uint32_t size;    // size field value
        bool accepted;
    };
    // Each limit is tried exactly and one above. The values with the top bit set would turn
    // negative in a signed comparison and slip under the limit.
    const Case cases[] = {{false, 16384, true},     {false, 16385, false},     {false, 0xFFFFFFFF, false},
                          {true, 1048576, true}, {true, 1048577, false}, {true, 0x80000000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.patch ? " patch map" : " globals"));
        // Accepted sizes get a block of that real length, so the fields behind it can be found.
        // Refused ones get a single byte, and the size field alone must stop the parse.
        SongData s = TestImage::song(1);
        (c.patch ? s.patchMap : s.globals).resize(c.accepted ? c.size : 1);
        Bytes image = TestImage::build(s);
        // The globals size field is at 12 + 64 = 76. The patch map's field follows the globals
        // block, at 76 + 4 + 22 = 102 with the default globals.
        size_t field = 12 + 16 * 4;   // no tempo records, no channel events
        if (c.patch) field += 4 + s.globals.size();
        putU32(image, field, c.size);
        SongImage v;
        EXPECT_EQ(parseSongImage(image.data(), v), c.accepted);
    }
}

TEST(ImageWriter, OrdersListsByTimeKeepingTheGivenOrderAtOneTime) {
    SongData s = TestImage::song(1);
    s.channels[0].notes = {{20, 5, 0}, {10, 7, 1}, {20, 6, 1}, {10, 8, 2}};
    Bytes image = TestImage::build(s);
    SongImage v;
    ASSERT_TRUE(parseSongImage(image.data(), v));
    // Four notes make five planes of four bytes: low, middle and high time bytes, notes,
    // velocities. The step from note 8 down to 5 is -3, stored as 253; velocity 2 down to 0 is
    // stored as 254.
    const uint8_t* n = v.channels[0].notes.data;
    // Times 10 10 20 20; notes 7 8 5 6 and velocities 1 2 0 1, each as a delta mod 256.
    const uint8_t expected[20] = {10, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 1, 253, 1, 1, 1, 254, 1};
    EXPECT_EQ(Bytes(n, n + 20), Bytes(expected, expected + 20));
    // The song sets no maxTime of its own here, so the end comes from the last event.
    EXPECT_EQ(v.maxTime, 20u);
}

TEST(ImageWriter, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* name;
        void (*change)(SongData&);
        const char* error;
    };
    // A time delta has three bytes, so 0x1000000 is the first gap that does not fit. Messages
    // number channels from 1, hence channels[3] is reported as channel 4. The 257 short texts stay
    // far below 8192 bytes, so their count alone is refused.
    const Case cases[] = {
        {"gap", [](SongData& s) { s.channels[3].notes = {{0, 1, 1}, {0x1000000, 1, 0}}; },
         "note list of channel 4 has an event more than 16777215 ticks after the one before it (or the song start)"},
        {"first event", [](SongData& s) { s.channels[0].notes = {{0x1000000, 1, 1}}; },
         "note list of channel 1 has an event more than 16777215 ticks after the one before it (or the song start)"},
        {"lyric count", [](SongData& s) { s.lyrics.assign(257, "a"); }, "more than 256 lyric texts"},
        {"zero byte", [](SongData& s) { s.lyrics = {std::string("a\0b", 3)}; }, "a lyric text contains a zero byte"},
        {"speech size", [](SongData& s) { s.lyrics = {std::string(8200, 'a')}; }, "lyric texts need 8192 bytes or more"},
        {"globals", [](SongData& s) { s.globals.resize(16385); }, "globals block is larger than 16384 bytes"},
    };
    for (const Case& c : cases) {
        SongData s = TestImage::song(1);
        c.change(s);
        ImageWriter::WriteResult result = ImageWriter::writeSongImage(s);
        EXPECT_EQ(result.error, c.error) << c.name;
        // A refused song yields no bytes at all, so a partial image cannot be mistaken for a
        // result.
        EXPECT_TRUE(result.image.empty()) << c.name;
    }
}

TEST(ImageWriter, ChannelWithoutNotesDropsItsOtherEvents) {
    SongData s = TestImage::song(1);
    s.channels[4].programs = {{0, 1}};
    s.channels[4].controllers[6] = {{0, 100}, {5, 90}};
    ImageWriter::WriteResult result = ImageWriter::writeSongImage(s);
    // One program change and two controller events.
    EXPECT_EQ(result.droppedEvents, 3u);
    // A channel without notes is just its zero count, which leaves no place for other lists. The
    // sum is the header, 16 such counts, then the globals, patch map and empty speech block, each
    // behind a 4-byte size.
    EXPECT_EQ(result.image.size(), 12u + 16 * 4 + 4 + 22 + 4 + s.patchMap.size() + 4);
}

} // namespace
