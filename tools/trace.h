// canto-tool trace: one line per sequencer tick, "<frame> <time> <bytes>", as the real
// transport runs the song offline.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "tools/render.h"

namespace CLI {
class App;
}

struct TraceOptions {
    std::string image;               // "" = built-in song, "-" = stdin; or a MIDI file
    std::optional<uint64_t> ticks;   // stop after this many ticks; unset = until the song ends
    int64_t maxFrames = maxAutoFrames;   // stop, with a note on err, after this much song time
    std::string bank{};              // for a MIDI file; "" = the built-in General MIDI set
    bool sustain = false;            // the MIDI file's sustain pedal holds notes
};

// Writes the trace to out; returns the exit code (errors on err).
int runTrace(const TraceOptions& options, std::ostream& out, std::ostream& err);
void addTraceCommand(CLI::App& app);
