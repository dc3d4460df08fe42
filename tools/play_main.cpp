// canto-play: the player program behind canto-tool play, which hands it its arguments.
#include <CLI/CLI.hpp>

#include "tools/command_line.h"
#include "tools/play.h"

int main(int argc, char** argv) {
    CLI::App app{toolDescription};
    setUpTool(app);
    addPlayCommand(app, runPlay);
    return runTool(app, argc, argv);
}
