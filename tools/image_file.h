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
    bool imported = false;       // made from a MIDI file
    std::string importedWith;    // then the bank's name, or "the built-in General MIDI set"
};

// path "" = the built-in song. On failure error holds one line: "<name>: <what is wrong>".
bool loadImageFile(const std::string& path, ImageFile& image, std::string& error);

// The same, or a Standard MIDI File (by its first bytes) imported in memory as canto-tool
// import does it: with the bank at bankPath, or where that is "" with the built-in General
// MIDI set. A song image leaves bankPath unread. messages gets what the import has to say
// (importMessages); error one line, "FILE:LINE: ..." where the bank or the MIDI file says where.
// sustainPedal: the import holds notes while a channel's sustain pedal is down (readMidiFile).
bool loadSongFile(const std::string& path, const std::string& bankPath, ImageFile& image,
                  std::vector<std::string>& messages, std::string& error, bool sustainPedal = false);

// The help text of the commands' --sustain flag.
constexpr const char* sustainPedalHelp = "hold a MIDI file's notes while its sustain pedal (controller 64) is down";

// loadSongFile for a command's song and --bank, with the checks every command makes of the
// pair: both from stdin, or a bank with a song image, are usage errors. Returns 0, or the exit
// code (2 for usage, 1 for a file refused) with error set to one line.
int loadCommandSong(const std::string& path, const std::string& bankPath, ImageFile& image,
                    std::vector<std::string>& messages, std::string& error, bool sustainPedal = false);
