// Reads a song image for the tools: the built-in song, a file, or stdin ("-"). Images from
// outside are checked before anything parses them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ImageFile {
    std::string name;            // for messages: the path, "stdin" or "built-in song"
    std::vector<uint8_t> bytes;  // the file's bytes (empty for the built-in song)
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

// path "" = the built-in song. On failure error holds one line: "<name>: <what is wrong>".
bool loadImageFile(const std::string& path, ImageFile& image, std::string& error);
