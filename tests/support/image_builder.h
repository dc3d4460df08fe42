// Tiny song images built in code for the tests, on top of the production image writer.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/image_writer.h"

namespace TestImage {

// A sound program that sounds once the engine plays it: oscillator 1 triSaw at volume 100,
// a short envelope 1 driven by velocity, controller 7 on the channel volume, maxPoly 8.
std::vector<uint8_t> soundProgram();

// Offset table and programs; the count form repeats soundProgram().
std::vector<uint8_t> patchMap(const std::vector<std::vector<uint8_t>>& programs);
std::vector<uint8_t> patchMap(int32_t programCount);

// The 22 bytes of a plain GlobalsBlock.
std::vector<uint8_t> globals();

// An empty song: 128 ticks per beat, no tempo records, globals and a patch map of
// programCount programs, no lyrics.
ImageWriter::SongData song(int32_t programCount = 16);

// The image of song; the test fails when the writer refuses it.
std::vector<uint8_t> build(const ImageWriter::SongData& song);

} // namespace TestImage
