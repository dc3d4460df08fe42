// Every limit of the song-image format at its boundary, through every reader and writer that
// applies it: the reader, the checker, the image writer, the bank reader and export-bank.
#include <gtest/gtest.h>

#include <string>

#include "player/image_check.h"
#include "player/song_image.h"
#include "tests/support/image_builder.h"
#include "tools/bank.h"
#include "tools/export_bank.h"

namespace {

using ImageWriter::SongData;
using Bytes = std::vector<uint8_t>;

enum Block : int32_t { globalsBlock, patchMapBlock, speechBlock };

void putU32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// A one-program image whose block b is replaced by contents (its size field set to match).
Bytes imageWith(Block b, const Bytes& contents) {
    SongData song = TestImage::song(1);
    song.lyrics = {"x"};
    Bytes image = TestImage::build(song);
    SongImage view;
    EXPECT_TRUE(parseSongImage(image.data(), view));
    const uint8_t* blocks[3] = {view.globals, view.patchMap, view.speechBlock};
    const uint32_t sizes[3] = {view.globalsSize, view.patchMapSize, view.speechBlockSize};
    const size_t at = size_t(blocks[b] - image.data());
    image.erase(image.begin() + long(at), image.begin() + long(at + sizes[b]));
    image.insert(image.begin() + long(at), contents.begin(), contents.end());
    putU32(image, at - 4, uint32_t(contents.size()));
    return image;
}

// Contents of size bytes: the song's own block padded with zeros, or for the speech block one
// text filling it (terminated, or running to the block's end when broken).
Bytes contents(Block b, uint32_t size, bool broken = false) {
    Bytes bytes = b == globalsBlock ? TestImage::globals() : TestImage::patchMap(1);
    if (b == speechBlock) {
        bytes = {1, 0, 0, 0, 8, 0, 0, 0};
        bytes.resize(size, 'a');
        if (!broken) bytes.back() = 0;
        return bytes;
    }
    bytes.resize(size, 0);
    return bytes;
}

bool checks(const Bytes& image) {
    ImageProblem problem;
    return checkSongImage(image.data(), image.size(), problem);
}

// Lyric texts whose speech block is exactly size bytes (count, offsets, texts and zeros).
std::vector<std::string> lyricsOfBlockSize(uint32_t size, uint32_t count = 1) {
    std::vector<std::string> texts(count, "a");
    texts[0] = std::string(size - 4 - 4 * count - 2 * (count - 1) - 1, 'a');
    return texts;
}

// What parseBank says of a bank holding texts: "" when it takes them.
std::string bankRefusal(const std::vector<std::string>& texts) {
    std::string text = "[program.0]\n[speech]\ntexts = [";
    for (const std::string& t : texts) text += "\"" + t + "\", ";
    try {
        parseBank(text + "]\n", "limit.toml");
        return "";
    } catch (const BankError& e) {
        return e.what();
    }
}

// What bankFromBlocks says of a speech block beside the song's other blocks: "" when it
// reads it, and whether it found lyrics.
std::string blocksRefusal(const Bytes& speech, bool* lyrics = nullptr) {
    const Bytes globals = TestImage::globals(), patchMap = TestImage::patchMap(1);
    try {
        Bank bank = bankFromBlocks(globals.data(), globals.size(), patchMap.data(), patchMap.size(), speech.data(),
                                   speech.size(), "limit");
        if (lyrics) *lyrics = bank.lyrics.has_value();
        return "";
    } catch (const BankError& e) {
        return e.what();
    }
}

TEST(ImageLimits, BlockSizes) {
    struct Case {
        Block block;
        uint32_t size;
        bool accepted;   // parsed and checked; written by the image writer
    };
    const Case cases[] = {
        {globalsBlock, maxGlobalsBytes, true},     {globalsBlock, maxGlobalsBytes + 1, false},
        {patchMapBlock, maxPatchMapBytes, true},   {patchMapBlock, maxPatchMapBytes + 1, false},
        {globalsBlock, globalsBlockBytes, true},   {globalsBlock, globalsBlockBytes - 1, false},   // checked only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.block == globalsBlock ? "globals " : "patch map ") + std::to_string(c.size));
        const Bytes image = imageWith(c.block, contents(c.block, c.size));
        EXPECT_EQ(checks(image), c.accepted);
        SongImage view;
        const bool large = c.size > uint32_t(globalsBlockBytes);
        if (!large) continue;   // the lower limit belongs to the checker alone
        EXPECT_EQ(parseSongImage(image.data(), view), c.accepted);
        SongData song = TestImage::song(1);
        (c.block == globalsBlock ? song.globals : song.patchMap) = contents(c.block, c.size);
        EXPECT_EQ(ImageWriter::writeSongImage(song).error.empty(), c.accepted);
    }
}

TEST(ImageLimits, SpeechBlockSize) {
    for (uint32_t size : {speechBlockLimit - 1, speechBlockLimit}) {
        SCOPED_TRACE(size);
        const bool present = size < speechBlockLimit;
        // Read: the lyrics are there, or the block is absent and every lyric the default.
        const Bytes image = imageWith(speechBlock, contents(speechBlock, size));
        SongImage view;
        ASSERT_TRUE(parseSongImage(image.data(), view));
        EXPECT_EQ(view.speechBlock != nullptr, present);
        EXPECT_EQ(view.lyrics.texts[0] != defaultLyric, present);
        EXPECT_EQ(bankFromImage(image.data(), image.size(), "limit.img").lyrics.has_value(), present);
        bool lyrics = false;
        EXPECT_EQ(blocksRefusal(contents(speechBlock, size), &lyrics), "");
        EXPECT_EQ(lyrics, present);
        // Checked: an unterminated text is refused only where the block counts.
        EXPECT_EQ(checks(imageWith(speechBlock, contents(speechBlock, size, true))), !present);
        // Written: texts that need the block are refused once it would read as absent.
        SongData song = TestImage::song(1);
        song.lyrics = lyricsOfBlockSize(size);
        ASSERT_EQ(ImageWriter::speechBlock(song.lyrics).size(), size);
        EXPECT_EQ(ImageWriter::writeSongImage(song).error.empty(), present);
        EXPECT_EQ(bankRefusal(song.lyrics).empty(), present) << bankRefusal(song.lyrics);
    }
}

TEST(ImageLimits, LyricCountAndTimeDelta) {
    for (uint32_t count : {lyricTableSize, lyricTableSize + 1}) {
        SCOPED_TRACE(count);
        const bool accepted = count <= lyricTableSize;
        std::vector<std::string> texts(count, "a");
        SongData song = TestImage::song(1);
        song.lyrics = texts;
        EXPECT_EQ(ImageWriter::writeSongImage(song).error.empty(), accepted);
        EXPECT_EQ(bankRefusal(texts).empty(), accepted) << bankRefusal(texts);
        EXPECT_EQ(blocksRefusal(ImageWriter::speechBlock(texts)).empty(), accepted);
    }
    for (uint32_t delta : {maxTimeDelta, maxTimeDelta + 1}) {
        SongData song = TestImage::song(1);
        song.channels[2].notes = {{delta, 60, 100}};
        EXPECT_EQ(ImageWriter::writeSongImage(song).error.empty(), delta <= maxTimeDelta) << delta;
    }
}

// The header's numbers whose products must stay in 32 bits.
TEST(ImageLimits, TimeDivisionAndTempo) {
    struct Case {
        uint32_t timeDivision, tempo;
        bool accepted;
    };
    const uint32_t division = 0xFFFFFFFFu / tickDenominatorScale, tempo = 0xFFFFFFFFu / tickNumeratorScale;
    const Case cases[] = {{division, 500000, true}, {division + 1, 500000, false},
                          {128, tempo, true},       {128, tempo + 1, false}};
    for (const Case& c : cases) {
        SongData song = TestImage::song(1);
        song.timeDivision = c.timeDivision;
        song.tempos = {{0, c.tempo}};
        EXPECT_EQ(checks(TestImage::build(song)), c.accepted) << c.timeDivision << " " << c.tempo;
    }
}

} // namespace
