// The built-in song image as canto.exe carries it: packed at build time by
// scripts/pack_image.py (byte-aligned sequences of literals and back references), unpacked
// once by the start routine into a static buffer that the player then reads.
#pragma once
#include <cstdint>

namespace PackedImage {

// Unpacks packedSize bytes into out, which holds capacity bytes. Returns the unpacked
// length, or 0 when the data is damaged (a truncated sequence, a reference before the start)
// or would not fit; nothing is ever written past capacity.
uint32_t unpack(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t capacity);

} // namespace PackedImage

// Generated from data/song.img by the Windows build.
extern const unsigned char packedSongImage[];
extern const unsigned int packedSongImageSize;
extern unsigned char songImageBuffer[];          // zeroed until unpacked
extern const unsigned int songImageBufferSize;   // bytes: the unpacked image's length
