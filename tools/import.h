// canto-tool import: a MIDI file and a sound bank compiled into a song image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}
struct ImportReport;

// How a MIDI file becomes a song image: with the bank at bankPath, or with generalMidi the
// built-in General MIDI set, and the program map at mapPath where it is not "" ("-": stdin).
struct ImportChoice {
    std::string bankPath;
    bool generalMidi = false;
    std::string mapPath;
};

// The import the command makes, in memory. Throws MidiError, BankError or std::runtime_error.
std::vector<uint8_t> importMidi(const std::vector<uint8_t>& midi, const ImportChoice& choice, ImportReport& report);
// What an import has to say, one line each as the command prints it after "FILE: ": the map's
// notes, the summary of dropped events, the warnings.
std::vector<std::string> importMessages(const ImportReport& report);

void addImportCommand(CLI::App& app);
