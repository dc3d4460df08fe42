// Sound programs and patch maps built in code for engine tests: a plain sine voice into a
// bypassed strip, changed field by field where a test needs it.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "synth/sound_program.h"

struct TestProgram {
    std::array<uint8_t, voiceParamCount + channelParamCount> params{};
    uint8_t maxPoly = 4;
    std::vector<ModulationEntry> entries;

    // Oscillator 1 sine at volume 100, filters and distortions off, envelopes with instant
    // attack, full sustain and instant release, channel volume 100, chorus and compressors
    // bypassed, no sends.
    TestProgram() {
        params[vpPanning] = 64;
        params[vpTranspose] = 64;
        for (int o : {vpOsc1, vpOsc2, vpOsc3}) {
            params[o + 2] = 64;   // transpose
            params[o + 3] = 64;   // detune
            params[o + 4] = 64;   // color
        }
        params[vpOsc1] = 3;
        params[vpOsc1 + 5] = 100;
        params[vpFilterBalance] = 64;
        for (int e : {vpEnv1, vpEnv2}) {
            params[e + 2] = 127;   // sustain
            params[e + 3] = 64;    // sustainTime: hold
            params[e + 5] = 127;   // amplify
        }
        uint8_t* c = params.data() + voiceParamCount;
        c[cpChannelVolume] = 100;
        c[cpChorus] = 64;          // amount 64: bypass
        c[cpCompressor] = 4;       // mode bit 2: off
        c[cpCompressor + 8] = 64;  // outGain
    }

    uint8_t& channel(int index) { return params[size_t(voiceParamCount + index)]; }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b(params.begin(), params.end());
        b.push_back(maxPoly);
        b.push_back(uint8_t(entries.size()));
        for (const ModulationEntry& e : entries) {
            b.push_back(e.source);
            b.push_back(e.amount);
            b.push_back(e.destination);
        }
        return b;
    }
};

// A PatchMap with 128 table entries: program numbers past the given programs use program 0.
inline std::vector<uint8_t> buildPatchMap(const std::vector<TestProgram>& programs) {
    std::vector<uint8_t> map(4 * 128);
    std::vector<uint32_t> offsets;
    for (const TestProgram& p : programs) {
        offsets.push_back(uint32_t(map.size()));
        std::vector<uint8_t> b = p.bytes();
        map.insert(map.end(), b.begin(), b.end());
    }
    for (size_t i = 0; i < 128; ++i) {
        uint32_t offset = offsets[i < offsets.size() ? i : 0];
        for (int k = 0; k < 4; ++k) map[4 * i + size_t(k)] = uint8_t(offset >> (8 * k));
    }
    return map;
}

// Globals with the reverb and delay silent, no master low cut, the high cut bypassed and
// the master compressor off.
inline std::array<uint8_t, globalsBlockBytes> quietGlobals() {
    std::array<uint8_t, globalsBlockBytes> g{};
    g[gpDelay] = 64;                // amount 64: bypass
    g[gpMasterHighCut] = 127;       // k2 = 1: bypass
    g[gpCompressor] = 4;            // off
    g[gpCompressor + 8] = 64;
    return g;
}
