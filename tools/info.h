// canto-tool info: what a song image holds, in readable form.
#pragma once
#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

// Prints the image's header, tempo records, lists, blocks, lyrics and length to out;
// returns the exit code (errors on err). image "" = built-in song, "-" = stdin.
int runInfo(const std::string& image, std::ostream& out, std::ostream& err);
void addInfoCommand(CLI::App& app);
