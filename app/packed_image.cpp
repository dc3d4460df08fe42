// Unpacks the song image canto.exe carries (the format is described in scripts/pack_image.py).
#include "app/packed_image.h"

namespace PackedImage {
namespace {

constexpr uint32_t minimumMatch = 4;   // bytes: a match nibble of 0 copies 4

// Adds the extension bytes of a count whose nibble was 15: each adds its value, 255 means
// another follows. False when the input ends first.
bool extend(const uint8_t* packed, uint32_t packedSize, uint32_t& at, uint32_t& count) {
    uint8_t byte;
    do {
        if (at >= packedSize) return false;
        byte = packed[at++];
        count += byte;
    } while (byte == 255);
    return true;
}

} // namespace

uint32_t unpack(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t capacity) {
    uint32_t at = 0;
    uint32_t written = 0;
    while (at < packedSize) {
        uint8_t token = packed[at++];
        uint32_t literals = token >> 4;
        if (literals == 15 && !extend(packed, packedSize, at, literals)) return 0;
        if (literals > packedSize - at || literals > capacity - written) return 0;
        for (uint32_t i = 0; i < literals; ++i) out[written++] = packed[at++];
        if (at == packedSize) break;   // the last sequence has literals only
        if (packedSize - at < 2) return 0;
        uint32_t offset = packed[at] | uint32_t(packed[at + 1]) << 8;
        at += 2;
        uint32_t match = token & 15;
        if (match == 15 && !extend(packed, packedSize, at, match)) return 0;
        match += minimumMatch;
        if (offset == 0 || offset > written || match > capacity - written) return 0;
        // Byte by byte: a reference may overlap the bytes it produces (runs).
        for (uint32_t i = 0; i < match; ++i, ++written) out[written] = out[written - offset];
    }
    return written;
}

} // namespace PackedImage
