// Validation of untrusted song images: what is refused, and that nothing is read outside.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "player/image_check.h"
#include "player/sequencer.h"
#include "player/song_image.h"
#include "tests/support/image_builder.h"
#include "tests/support/test_paths.h"

namespace {

using ImageWriter::SongData;
using Bytes = std::vector<uint8_t>;

// Stores value low byte first in the four bytes from at, overwriting in place. The image keeps its
// length, so pointers already parsed from it stay valid; at + 4 must not exceed the image size.
void putU32(Bytes& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// The corruption cases below depend on these exact contents. Two tempo records fix the offsets 22
// and 32 in the messages, and channels 0 and 3 use programs 1 and 2, so damage to either program
// must be noticed. The single text "la" makes a speech block of 4 + 4 + 3 = 11 bytes: count, one
// offset, text with its zero.
SongData baseSong() {
    SongData s = TestImage::song(4);
    s.tempos = {{0, 500000}, {256, 400000}};
    // Times here are absolute ticks, while the image stores the difference from the event before,
    // in three bytes.
    s.channels[0].notes = {{0, 60, 100}, {64, 60, 0}};
    s.channels[0].programs = {{0, 1}};
    // Index 6 is reported as controller 7, just as channels[3] is reported as channel 4: messages
    // count both from 1.
    s.channels[0].controllers[6] = {{0, 100}};
    s.channels[3].notes = {{32, 64, 90}, {96, 64, 0}};
    s.channels[3].programs = {{0, 2}};
    s.lyrics = {"la"};
    return s;
}

// An image with its parsed view, for finding the field a case corrupts.
struct Base {
    Bytes image;
    SongImage view;
    // The view holds pointers into image, so the offsets found below are right only while image
    // keeps its storage. Cases change bytes in place and then return a copy of the image alone,
    // without the view.
    explicit Base(const SongData& song = baseSong()) : image(TestImage::build(song)) { parseSongImage(image.data(), view); }
    size_t at(const void* p) const { return size_t(static_cast<const uint8_t*>(p) - image.data()); }
    // An event list's data starts right after its 32-bit count, hence the 4. The same step back
    // from the globals, patch map and speech block pointers reaches their size fields.
    size_t count(const EventList& list) const { return at(list.data) - 4; }   // its count field
    // The patch map opens with a table of 32-bit offsets, one per program, each measured from the
    // start of the map. With four programs the table takes 16 bytes, so program 0 starts at map
    // offset 16.
    size_t program(uint32_t k) const { return at(view.patchMap) + readU32(view.patchMap + 4 * k); }
};

bool check(const Bytes& image, ImageProblem& problem) {
    // An exact-size copy, so a read past the end is caught by the address sanitizer.
    std::vector<uint8_t> copy(image);
    return checkSongImage(copy.data(), copy.size(), problem);
}

// All notes fall in one tick and share one status byte, so the tick writes 2 * count + 2 bytes
// with its end byte: 2047 notes give exactly 4096, and 2048 give 4098. Without tempo records the
// note count sits at offset 12 and the time bytes start at 16, which the event time cases rely on.
Bytes notesAtTimeZero(int count) {
    SongData s = TestImage::song(1);
    for (int i = 0; i < count; ++i) s.channels[0].notes.push_back({0, 60, 100});
    return TestImage::build(s);
}

// One tick is 4,294,966,914 / 10,000 samples at the largest tempo and one tick per beat;
// with a slow start, that tempo comes into force at tick 1.
Bytes gapAtTheLargestTempo(uint32_t ticks, bool slowStart = false) {
    SongData s = TestImage::song(1);
    s.timeDivision = 1;
    // 0xFFFFFFFF / 441 is 9,739,154, the largest tempo whose product with 441 still fits in 32
    // bits: 9,739,154 * 441 = 4,294,966,914. So 10,000 ticks last exactly that many samples, and
    // one tick more gives 4,295,396,410.
    s.tempos = {{0, 0xFFFFFFFFu / 441}};
    if (slowStart) s.tempos = {{0, 1000}, {1, 0xFFFFFFFFu / 441}};
    // With the slow start the last event moves one tick later, so the span under the large tempo
    // remains exactly ticks long. The gap is then measured from tick 1, where the tempo changes,
    // and not from tick 0.
    s.channels[0].notes = {{0, 60, 100}, {ticks + (slowStart ? 1 : 0), 60, 0}};
    return TestImage::build(s);
}

TEST(ImageCheck, AcceptsPlayableImages) {
    // If the file can't be opened, builtIn is empty, and the case fails because an empty image is
    // refused.
    std::ifstream file(sourcePath("data/song.img"), std::ios::binary);
    Bytes builtIn{std::istreambuf_iterator<char>(file), {}};
    struct Case {
        const char* name;
        Bytes image;
    };
    SongData masked = baseSong();
    // 130 & 127 = 2, which is one of the four programs in the table.
    masked.channels[0].programs = {{0, 130}};   // selects program 2
    SongData programs = TestImage::song(1);   // one program change per tick: 3,000 short streams
    programs.channels[0].notes = {{0, 60, 100}};
    programs.channels[0].programs.assign(3000, {0, 0});
    SongData bare = TestImage::song(1);          // program 0 only, no lists, no speech block
    bare.channels[7].notes = {{0, 1, 1}};
    SongData highNotes = TestImage::song(1);     // each the first note of its tick: written after a status
    highNotes.channels[2].notes = {{0, 200, 100}, {0, 60, 100}, {10, 255, 0}, {10, 60, 0}};
    Case cases[] = {
        {"built-in song", builtIn},
        {"base", Base().image},
        {"program number masked to 7 bits", TestImage::build(masked)},
        {"one program", TestImage::build(bare)},
        {"stream of exactly 4096 bytes", notesAtTimeZero(2047)},
        {"program changes at one time in successive ticks", TestImage::build(programs)},
        {"gap of exactly 4,294,966,914 samples", gapAtTheLargestTempo(10000)},
        {"note bytes of 128 and more after a status byte", TestImage::build(highNotes)},
    };
    for (const Case& c : cases) {
        ImageProblem problem;
        EXPECT_TRUE(check(c.image, problem)) << c.name << ": " << problem.message;
    }
}

TEST(ImageCheck, RefusesCorruptImages) {
    struct Case {
        const char* name;
        // A lambda without captures converts to this plain function pointer. Each case builds its
        // own image, so damage from one can't reach the next.
        Bytes (*make)();
        const char* message;   // the whole message, or its start when it ends in "..."
    };
    const Case cases[] = {
        {"short header", [] { return Bytes(8, 0); }, "tempo count at offset 8 runs past the end of the image (size 8)"},
        {"time division 0", [] { Base b; putU32(b.image, 0, 0); return b.image; }, "time division at offset 0 is 0"},
        {"time division too large", [] { Base b; putU32(b.image, 0, 429497); return b.image; },
         "time division 429497 at offset 0 is above the largest usable 429496"},
        {"tempo count", [] { Base b; putU32(b.image, 8, 0x20000000); return b.image; },
         "tempo records at offset 12 (536870912 records) run past the end of the image..."},
        {"tempo too large", [] { Base b; putU32(b.image, 12 + 6 + 4, 9739155); return b.image; },
         "tempo record 1 at offset 22: 9739155 microseconds per beat is above the largest usable 9739154"},
        {"note count", [] { Base b; putU32(b.image, b.count(b.view.channels[0].notes), 1000); return b.image; },
         "note list of channel 1 at offset 32 (1000 events) runs past the end of the image..."},
        {"program count", [] { Base b; putU32(b.image, b.count(b.view.channels[3].programs), 0xFFFFFFFF); return b.image; },
         "program list of channel 4 at offset..."},
        {"controller count", [] { Base b; putU32(b.image, b.count(b.view.channels[3].controllers[6]), 5000); return b.image; },
         "controller 7 list of channel 4 at offset..."},
        {"event time past 32 bits",
         [] {
             // Event 255 lands at 256 * 16,777,215 = 4,294,967,040, which still fits in 32 bits.
             // Event 256 would add another 16,777,215 and pass 4,294,967,295, so it is the one
             // named.
             Bytes image = notesAtTimeZero(300);
             for (size_t i = 0; i < 3 * 300; ++i) image[16 + i] = 0xFF;   // every time delta 16,777,215
             return image;
         },
         "note list of channel 1 at offset 12: event 256 lies beyond tick 4294967295"},
        {"event at the end mark",
         [] {
             Bytes image = notesAtTimeZero(257);
             // Time deltas are stored in three planes: the low byte of every event, then the
             // middle bytes, then the high bytes. p * 257 selects the plane and j the event. Event
             // 256 is left out, so its delta remains 0 until the line after the loop.
             for (size_t p = 0; p < 3; ++p)
                 for (size_t j = 0; j < 256; ++j) image[16 + p * 257 + j] = 0xFF;
             // This is the low plane's byte for event 256, which makes its delta 255.
             image[16 + 256] = 0xFF;   // 256 * 16,777,215 + 255 = 4,294,967,295
             return image;
         },
         "note list of channel 1 at offset 12: event 256 lies at tick 4294967295, the end mark"},
        {"tempo record at the end mark",
         [] {
             SongData s = TestImage::song(1);
             // Neighbouring records lie 16,777,215 ticks apart, the most that three bytes can
             // hold. The last of these 256 is at 4,294,967,040, so the record added next needs a
             // delta of only 255 to reach the end mark.
             for (uint32_t i = 0; i < 256; ++i) s.tempos.push_back({(i + 1) * 0xFFFFFFu, 500000});
             s.tempos.push_back({0xFFFFFFFFu, 500000});
             return TestImage::build(s);
         },
         "tempo record 256 at offset 268 lies at tick 4294967295, the end mark"},
        {"globals size negative", [] { Base b; putU32(b.image, b.at(b.view.globals) - 4, 0xFFFFFFFF); return b.image; },
         "globals block at offset ...: size -1 is outside 0..16384"},
        {"globals too short",
         [] {
             SongData s = baseSong();
             // One byte below the minimum of 22. The builder writes a matching size field, so the
             // block lies inside the image and only the length check can refuse it.
             s.globals.resize(21);
             return TestImage::build(s);
         },
         "globals block at offset ... is 21 bytes, fewer than 22"},
        {"patch map size", [] { Base b; putU32(b.image, b.at(b.view.patchMap) - 4, 1048577); return b.image; },
         "patch map at offset ...: size 1048577 is outside 0..1048576"},
        {"patch map past the end", [] { Base b; putU32(b.image, b.at(b.view.patchMap) - 4, 100000); return b.image; },
         "patch map at offset ... (100000 bytes) runs past the end of the image..."},
        {"program without a table entry",
         [] {
             SongData s = baseSong();
             // 132 & 127 = 4. Its table entry would be at map offsets 16 to 19, where program 0's
             // own data begins, so reading it would take program bytes for an offset.
             s.channels[3].programs = {{0, 2}, {50, 132}};   // 132 selects program 4 of 0..3
             return TestImage::build(s);
         },
         "patch map at offset ... has no table entry for program 4, which the song uses (program 0 starts at map offset 16)"},
        {"program offset outside the map", [] { Base b; putU32(b.image, b.at(b.view.patchMap) + 4, 0xFFFFFF00); return b.image; },
         "program 1 at patch map offset 4294967040 runs past the end of the patch map..."},
        {"modulation entries outside the map", [] { Base b; b.image[b.program(2) + 85] = 200; return b.image; },
         "program 2 at patch map offset ...: its 200 modulation entries run past the end of the patch map..."},
        {"maxPoly 0", [] { Base b; b.image[b.program(1) + 84] = 0; return b.image; }, "program 1 at patch map offset ... has maxPoly 0"},
        {"speech block past the end", [] { Base b; putU32(b.image, b.at(b.view.speechBlock) - 4, 100); return b.image; },
         "speech block at offset ... (100 bytes) runs past the end of the image..."},
        {"speech block too short", [] { Base b; putU32(b.image, b.at(b.view.speechBlock) - 4, 3); return b.image; },
         "speech block at offset ... is 3 bytes, too short for its text count"},
        {"text count", [] { Base b; putU32(b.image, b.at(b.view.speechBlock), 3); return b.image; },
         "speech block at offset ...: the offsets of its 3 texts run past its 11 bytes"},
        {"text without its zero", [] { Base b; b.image.back() = 'a'; return b.image; },
         "lyric text 0 at speech block offset 8 does not end inside the speech block (11 bytes)"},
        {"text offset outside", [] { Base b; putU32(b.image, b.at(b.view.speechBlock) + 4, 11); return b.image; },
         "lyric text 0 at speech block offset 11 does not end inside the speech block (11 bytes)"},
        // Written under running status, such a byte would be read as a status byte and the
        // stream read out of step, past its end byte.
        {"note byte of 128 or more in the tick of the note before it",
         [] {
             SongData s = TestImage::song(1);
             s.channels[0].notes = {{0, 60, 100}, {0, 0xB0, 100}, {8, 60, 0}};
             return TestImage::build(s);
         },
         "note list of channel 1 at offset 12: event 1 has note 176 in the same tick as the note before it; notes "
         "there must be 0..127"},
        {"stream of 4098 bytes", [] { return notesAtTimeZero(2048); },
         "the tick at time 0 would write 4098 command bytes, more than 4096 (event at offset ...)"},
        {"gap above 32 bits", [] { return gapAtTheLargestTempo(10001); },
         "the gap from tick 0 to tick 10001 is 4295396410 samples, more than 32 bits (event at offset ...)"},
        {"gap above 32 bits after a tempo change", [] { return gapAtTheLargestTempo(10001, true); },
         "the gap from tick 1 to tick 10002 is 4295396410 samples, more than 32 bits (event at offset ...)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = c.make();
        ImageProblem problem;
        // Ends the test if an image is accepted, since there would then be no message to compare.
        ASSERT_FALSE(check(image, problem));
        // An offset equal to the size is allowed, because a field can be missing right at the
        // image's end.
        EXPECT_LE(problem.offset, image.size());
        // "..." in the expectation stands for any text.
        std::string expected = c.message, actual = problem.message;
        size_t from = 0, pos = 0;
        bool matches = true;
        // Takes the expectation apart at each "..." and looks for the pieces in order, every
        // search starting where the last match ended. For "globals block at offset ... is 21
        // bytes, fewer than 22" the first piece must open the message and the second must close
        // it, with any number between.
        while (matches) {
            size_t gap = expected.find("...", from);
            std::string piece = expected.substr(from, gap == std::string::npos ? std::string::npos : gap - from);
            size_t found = actual.find(piece, pos);
            // from is 0 only for the first piece, which must therefore match at the very start of
            // the message.
            matches = found != std::string::npos && (from > 0 || found == 0);
            if (gap == std::string::npos) {
                // An empty last piece means the expectation ended in "...", so any remaining text
                // is accepted. Otherwise the piece must reach the end of the message.
                matches = matches && (piece.empty() || found + piece.size() == actual.size());
                break;
            }
            pos = found + piece.size();
            from = gap + 3;
        }
        EXPECT_TRUE(matches) << "message: " << actual << "\nexpected: " << expected;
    }
}

TEST(ImageCheck, RefusesEveryTruncation) {
    Bytes image = Base().image;
    // Covers every shorter length, including 0. Even the loss of a single byte must be refused,
    // because the image ends with the closing zero of its lyric text.
    for (size_t size = 0; size < image.size(); ++size) {
        ImageProblem problem;
        EXPECT_FALSE(check(Bytes(image.begin(), image.begin() + long(size)), problem)) << size;
        EXPECT_NE(problem.message[0], 0) << size;
    }
}

// Plays an accepted image's whole sequence into a buffer of the player's size.
struct BoundedWriter {
    uint8_t data[commandBufferSize];
    int32_t length;
    // Counts one byte more than requested, which keeps a place free for the stream's end byte.
    bool room(int32_t bytes, const uint8_t*) const { return length + bytes + 1 <= commandBufferSize; }
    // Does no bounds check of its own and appends at length, which must be set to 0 before each
    // tick.
    void put(uint8_t byte) { data[length++] = byte; }
};

TEST(ImageCheck, RandomBitFlipsAreRefusedOrPlayable) {
    const Bytes original = Base().image;
    // The fixed seed produces the same 3,000 images on every run, so a failing round can be
    // repeated.
    std::mt19937 random(12345);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes image = original;
        int flips = 1 + int(random() % 4);
        // Two flips may hit the same bit and cancel out, so a round can also test the undamaged
        // image.
        for (int f = 0; f < flips; ++f) image[random() % image.size()] ^= uint8_t(1u << (random() % 8));
        ImageProblem problem;
        if (!check(image, problem)) {
            EXPECT_NE(problem.message[0], 0);
            continue;
        }
        ++accepted;
        SongImage view;
        // The checker must be at least as strict as the reader: whatever it accepts has to parse.
        ASSERT_TRUE(parseSongImage(image.data(), view));
        Sequencer sequencer;
        sequencer.reset(view);
        BoundedWriter writer;
        for (int ticks = 0; sequencer.nextDueTime != noTime; ++ticks) {
            // Stops a sequence that never reaches noTime, so the test fails instead of hanging.
            ASSERT_LT(ticks, 100000);
            writer.length = 0;
            sequencer.tick(writer);
        }
    }
    EXPECT_GT(accepted, 100);   // the flips also reach the sequencer, not only the checks
}

} // namespace
