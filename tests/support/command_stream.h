// Command streams written in engine tests: the bytes given, then the end byte 0xFD.
#pragma once
#include <cstdint>
#include <vector>

#include "synth/synth_engine.h"

inline void sendCommands(SynthEngine& engine, std::vector<uint8_t> bytes) {
    bytes.push_back(0xFD);
    engine.processCommands(bytes.data());
}
