// What canto-tool and its player program share of the command line: the description, the
// version flag and the parse with its exit codes.
#pragma once

namespace CLI { class App; }

inline constexpr const char* toolDescription = "canto-tool: render, play, trace and inspect Canto song images";

// The version flag and the one subcommand that must be given.
void setUpTool(CLI::App& app);

// Parses and runs the command; the process's exit code: help and version 0, a failed command
// its own code, bad usage 2.
int runTool(CLI::App& app, int argc, char** argv);
