// Sound banks: the song's sound programs, globals block and lyric texts as readable TOML
// (format in docs/bank-format.md), and their conversion to and from the image's bytes.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "synth/sound_program.h"

// A refused bank; the message names the file, the line and the offending name.
struct BankError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BankProgram {
    int32_t number = 0;                                      // 0..127
    std::string name;                                        // optional, not stored in images
    std::array<uint8_t, voiceParamCount + channelParamCount> params{};   // program bytes 0..83
    uint8_t maxPoly = 1;                                     // 1..127
    std::vector<ModulationEntry> entries;                    // at most 255
    int32_t line = 0;                                        // where the program was declared, 0 if built in code
};

struct Bank {
    std::array<uint8_t, globalsBlockBytes> globals{};
    std::vector<BankProgram> programs;                       // ascending program numbers, no duplicates
    std::optional<std::vector<std::string>> lyrics;          // Latin-1 texts of the speech block; none = no block
    std::string path;                                        // for messages

    const BankProgram* find(int32_t number) const;
};

// The names of the parameters, indexed by program byte (0..83) and by globals byte (0..21).
std::string_view programParamName(int32_t index);
std::string_view globalParamName(int32_t index);
// Neutral values an omitted parameter takes.
uint8_t programParamDefault(int32_t index);
uint8_t globalParamDefault(int32_t index);
// Modulation names: sources 0..12, destinations 0..83 (the program parameter names).
std::string_view modSourceName(int32_t source);

// A bank with every parameter at its default and no programs.
Bank defaultBank();

// Parses bank text; path only labels the messages. Throws BankError.
Bank parseBank(std::string_view text, const std::string& path);
Bank loadBank(const std::string& path);

// The bank as TOML text: every parameter written, in program-byte order.
std::string formatBank(const Bank& bank);

// The image's blocks: the PatchMap (offset table for programs 0..highest; a number the bank lacks
// points at the next program it has), and the speech block (empty when the bank has no texts).
std::vector<uint8_t> buildPatchMap(const Bank& bank);
std::vector<uint8_t> buildSpeechBlock(const Bank& bank);
// One program's bytes in a PatchMap (programFixedBytes, then 3 per modulation entry), appended.
void appendProgram(std::vector<uint8_t>& map, const BankProgram& program);

// The reverse, from an image's blocks; throws BankError (path labels the messages) when a block
// is malformed. A table entry whose offset a later entry repeats is a missing program.
Bank bankFromBlocks(const uint8_t* globals, size_t globalsSize, const uint8_t* patchMap, size_t patchMapSize,
                    const uint8_t* speech, size_t speechSize, const std::string& path);
