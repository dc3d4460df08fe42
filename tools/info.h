// canto-tool info: what a song image (or the image a MIDI file imports into) holds, in readable form.
#pragma once
#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

// Prints the image's header, tempo records, lists, blocks, lyrics and length to out;
// returns the exit code (errors on err). image "" = built-in song, "-" = stdin; a MIDI file
// is imported as canto-tool import does it, with the bank at bank or where that is "" with
// the built-in General MIDI set (and with sustain, its sustain pedal held).
int runInfo(const std::string& image, const std::string& bank, std::ostream& out, std::ostream& err,
            bool sustain = false);
void addInfoCommand(CLI::App& app);
