// canto-tool: the composer's tools around the piece.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/export_bank.h"
#include "tools/file_io.h"
#include "tools/import.h"
#include "tools/info.h"
#include "tools/params.h"
#include "tools/render.h"
#include "tools/trace.h"

namespace {

// Help and version text lost (stdout full or closed) is a failure like any other output; a
// command that failed has said why already.
int finish(int code) {
    std::string error;
    if (code == 0 && !flushStandardOutput(error)) {
        std::fprintf(stderr, "canto-tool: %s\n", error.c_str());
        return 1;
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) then fails the write, which is reported and cleaned up,
    // instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"canto-tool: render, trace and inspect Canto song images"};
    app.set_version_flag("--version", std::string("canto-tool ") + CANTO_VERSION);
    app.require_subcommand(1);
    addInfoCommand(app);
    addTraceCommand(app);
    addImportCommand(app);
    addExportBankCommand(app);
    addRenderCommand(app);
    addParamsCommand(app);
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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version exit 0, a failed command with its own code, bad usage with 2.
        int code = app.exit(e);
        if (e.get_name() == "RuntimeError" || code == 0) return finish(code);
        return 2;
    }
    return finish(0);
}
