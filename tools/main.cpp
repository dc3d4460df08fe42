// canto-tool: the composer's tools around the piece.
#include <CLI/CLI.hpp>

#include "tools/export_bank.h"
#include "tools/import.h"

int main(int argc, char** argv) {
    CLI::App app{"canto-tool: render, trace and inspect Canto song images"};
    app.set_version_flag("--version", std::string("canto-tool ") + CANTO_VERSION);
    app.require_subcommand(1);
    addImportCommand(app);
    addExportBankCommand(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
