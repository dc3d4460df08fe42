// The packed song image canto.exe carries: the built-in song unpacks to the very bytes of
// data/song.img, and damaged packed data is refused without writing past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/packed_image.h"
#include "data/embedded.h"

TEST(PackedImage, SongUnpacksToTheImage) {
    std::vector<uint8_t> out(songImageSize + 16, 0xAA);
    EXPECT_EQ(songImageBufferSize, songImageSize);
    // A wrong length ends the test here, since the byte comparison below means something only
    // after a full unpack.
    ASSERT_EQ(PackedImage::unpack(packedSongImage, packedSongImageSize, out.data(), songImageSize),
              songImageSize);
    EXPECT_EQ(std::memcmp(out.data(), songImage, songImageSize), 0);
    // Holds the compression too: the test fails once the packed song reaches a quarter of the
    // image's size.
    EXPECT_LT(packedSongImageSize, songImageSize / 4);
}

TEST(PackedImage, SequencesAndDamage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packed;
        uint32_t capacity;
        std::string expected;   // empty: refused (0)
    };
    const std::string sixteen = "abcdefghijklmnop";
    // A high nibble of 15 takes a further count byte: 15 + 1 = 16 literals, and the data ends
    // before any reference.
    std::vector<uint8_t> longLiterals = {0xF0, 0x01};
    longLiterals.insert(longLiterals.end(), sixteen.begin(), sixteen.end());
    // A sequence's first byte has the literal count in its high nibble and the match length less 4
    // in its low one. After the literals comes a two-byte offset back, low byte first, unless the
    // data ends there. So 0x1F, 'y', offset 1, 0x02 gives 1 + (15 + 2 + 4) = 22 times y.
    const Case cases[] = {
        {"literals only", {0x30, 'a', 'b', 'c'}, 8, "abc"},
        {"overlapping reference makes a run", {0x10, 'x', 0x01, 0x00}, 8, "xxxxx"},
        {"reference, then closing literals", {0x20, 'a', 'b', 0x02, 0x00, 0x10, 'c'}, 8, "ababab" "c"},
        {"literal count extension", longLiterals, 16, sixteen},
        {"match length extension", {0x1F, 'y', 0x01, 0x00, 0x02}, 32, std::string(22, 'y')},
        {"literals cut short", {0x30, 'a'}, 8, ""},
        {"extension cut short", {0xF0}, 32, ""},
        {"offset cut short", {0x10, 'x', 0x01}, 8, ""},
        {"offset zero", {0x10, 'x', 0x00, 0x00}, 8, ""},
        {"reference before the start", {0x10, 'x', 0x02, 0x00}, 8, ""},
        {"literals past the buffer", {0x30, 'a', 'b', 'c'}, 2, ""},
        {"reference past the buffer", {0x10, 'x', 0x01, 0x00}, 4, ""},
    };
    for (const Case& c : cases) {
        // The eight bytes past the capacity stay 0xAA unless unpack writes too far; refused cases
        // are held to this as well.
        std::vector<uint8_t> out(c.capacity + 8, 0xAA);
        uint32_t length = PackedImage::unpack(c.packed.data(), uint32_t(c.packed.size()), out.data(),
                                              c.capacity);
        EXPECT_EQ(length, c.expected.size()) << c.name;
        if (length == c.expected.size()) {
            EXPECT_EQ(std::string(out.begin(), out.begin() + length), c.expected) << c.name;
        }
        for (size_t i = c.capacity; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAA) << c.name << ": written past the buffer";
    }
}
