// canto-tool: the composer's tools around the piece.
#include <CLI/CLI.hpp>

#include "tools/export_bank.h"
#include "tools/import.h"
#include "tools/info.h"
#include "tools/play.h"
#include "tools/render.h"
#include "tools/trace.h"

int main(int argc, char** argv) {
    CLI::App app{"canto-tool: render, play, trace and inspect Canto song images"};
    app.set_version_flag("--version", std::string("canto-tool ") + CANTO_VERSION);
    app.require_subcommand(1);
    addInfoCommand(app);
    addTraceCommand(app);
    addImportCommand(app);
    addExportBankCommand(app);
    addRenderCommand(app);
    addPlayCommand(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version exit 0, a failed command with its own code, bad usage with 2.
        int code = app.exit(e);
        if (e.get_name() == "RuntimeError" || code == 0) return code;
        return 2;
    }
    return 0;
}
