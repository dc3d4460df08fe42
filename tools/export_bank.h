// canto-tool export-bank: the sound programs, globals and lyric texts of a song image as a bank.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/bank.h"

namespace CLI {
class App;
}

void addExportBankCommand(CLI::App& app);

// The bank held by an image; path labels the messages. Throws std::runtime_error (BankError
// for damaged blocks) when the image does not pass checkSongImage.
Bank bankFromImage(const uint8_t* image, size_t size, const std::string& path);
