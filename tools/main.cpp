// canto-tool: the composer's tools around the piece.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/command_line.h"
#include "tools/export_bank.h"
#include "tools/import.h"
#include "tools/info.h"
#include "tools/params.h"
#include "tools/play_command.h"
#include "tools/render.h"
#include "tools/trace.h"

namespace {

char** arguments = nullptr;

// The player is a program of its own, so that the other commands start without the sound and
// MIDI libraries it loads; its options are checked here first, as every command's are.
void handOverPlay(const PlayOptions&) {
    std::string error = runPlayProgram(arguments);
    std::fprintf(stderr, "canto-tool play: %s\n", error.c_str());
    throw CLI::RuntimeError(1);
}

} // namespace

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) then fails the write, which is reported and cleaned up,
    // instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    arguments = argv;
    CLI::App app{toolDescription};
    setUpTool(app);
    addInfoCommand(app);
    addTraceCommand(app);
    addImportCommand(app);
    addExportBankCommand(app);
    addRenderCommand(app);
    addParamsCommand(app);
    addPlayCommand(app, handOverPlay);
    if (argc > 1 && argv[1][0] != '-') {
        std::string names;
        bool known = false;
        for (const CLI::App* command : app.get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + command->get_name();
            known = known || command->get_name() == argv[1];
        }
        if (!known) {
            std::fprintf(stderr, "canto-tool: unknown subcommand '%s' (one of %s)\n", argv[1], names.c_str());
            return 2;
        }
    }
    return runTool(app, argc, argv);
}
