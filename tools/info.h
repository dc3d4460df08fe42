// canto-tool info: what a song image holds, in readable form.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

struct SongImage;

namespace CLI {
class App;
}

// Prints the image's header, tempo records, lists, blocks, lyrics and length to out;
// returns the exit code (errors on err). image "" = built-in song, "-" = stdin.
int runInfo(const std::string& image, std::ostream& out, std::ostream& err);
void addInfoCommand(CLI::App& app);

// Song time in seconds at tick `ticks`, through the tempo records (500,000 us per beat until
// the first one applies).
double secondsAt(const SongImage& view, uint64_t ticks);
