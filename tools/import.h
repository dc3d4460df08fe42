// canto-tool import: a MIDI file and a sound bank compiled into a song image.
#pragma once

namespace CLI {
class App;
}

void addImportCommand(CLI::App& app);
