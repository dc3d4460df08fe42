// The command line's set-up and parse, shared by canto-tool and its player program.
#include "tools/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "tools/file_io.h"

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

void setUpTool(CLI::App& app) {
    app.set_version_flag("--version", std::string("canto-tool ") + CANTO_VERSION);
    app.require_subcommand(1);
}

int runTool(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        if (e.get_name() == "RuntimeError" || code == 0) return finish(code);
        return 2;
    }
    return finish(0);
}
