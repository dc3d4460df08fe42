// Tiny song images for the tests.
#include "tests/support/image_builder.h"

#include <gtest/gtest.h>

namespace TestImage {

std::vector<uint8_t> soundProgram() {
    std::vector<uint8_t> p(86, 0);
    p[0] = 64;   // panning centre
    p[1] = 64;   // no transpose
    for (int osc = 0; osc < 3; ++osc) {
        uint8_t* o = &p[size_t(2 + 6 * osc)];
        o[2] = 64;   // transpose
        o[3] = 64;   // detune
        o[4] = 64;   // color
    }
    p[2] = 1;      // oscillator 1 triSaw
    p[7] = 100;    // oscillator 1 volume
    p[21] = 127;   // filter 1 cutoff (mode 0, routing 0)
    p[24] = 127;   // filter 2 cutoff
    p[27] = 64;    // filter balance
    const uint8_t envelope1[6] = {10, 60, 80, 64, 50, 0};   // attack, decay, sustain, sustainTime, release, amplify
    for (int i = 0; i < 6; ++i) p[size_t(32 + i)] = envelope1[i];
    p[59] = 0;     // channel volume: controller 7 (127 after init) sets it
    const uint8_t chorus[7] = {64, 64, 64, 64, 0, 0, 64};   // amount 64, feedback 64: no effect
    for (int i = 0; i < 7; ++i) p[size_t(68 + i)] = chorus[i];
    p[83] = 64;    // compressor out gain (compressor off)
    p[84] = 8;     // maxPoly
    const uint8_t entries[2][3] = {{0, 127, 37},    // velocity -> envelope 1 amplify
                                   {7, 127, 59}};   // controller 7 -> channel volume
    p[85] = 2;
    for (const auto& e : entries) p.insert(p.end(), e, e + 3);
    return p;
}

std::vector<uint8_t> patchMap(const std::vector<std::vector<uint8_t>>& programs) {
    std::vector<uint8_t> map;
    uint32_t offset = uint32_t(4 * programs.size());
    for (const auto& program : programs) {
        for (int i = 0; i < 4; ++i) map.push_back(uint8_t(offset >> (8 * i)));
        offset += uint32_t(program.size());
    }
    for (const auto& program : programs) map.insert(map.end(), program.begin(), program.end());
    return map;
}

std::vector<uint8_t> patchMap(int32_t programCount) {
    return patchMap(std::vector<std::vector<uint8_t>>(size_t(programCount), soundProgram()));
}

std::vector<uint8_t> globals() {
    return {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64};
}

ImageWriter::SongData song(int32_t programCount) {
    ImageWriter::SongData s;
    s.timeDivision = 128;
    s.globals = globals();
    s.patchMap = patchMap(programCount);
    return s;
}

std::vector<uint8_t> build(const ImageWriter::SongData& song) {
    ImageWriter::WriteResult result = ImageWriter::writeSongImage(song);
    EXPECT_EQ(result.error, "");
    return result.image;
}

} // namespace TestImage
