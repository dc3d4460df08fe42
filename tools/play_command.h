// The play command's options and command line, shared by canto-tool, which checks them and
// hands the command to the player program, and by that program, which plays.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace CLI { class App; }

struct PlayOptions {
    std::vector<std::string> songs;   // played one after another; none: live input alone
    std::string bank;
    double latency = 40.0;       // milliseconds: the ring
    std::string start, end;
    bool loop = false;
    bool shuffle = false;        // the songs in a random order
    bool sustain = false;        // MIDI files' sustain pedals hold notes
    bool seeded = false;
    uint32_t seed = 0;
    bool watch = true;
    bool midiIn = false;
    std::string midiPort;
    std::string device;          // the sound device, by (part of) its name; "" = the default
    bool listDevices = false;    // print the sound devices and stop
};

using PlayRunner = void (*)(const PlayOptions& options);

// Adds the play subcommand; run is called with its options once they have been parsed.
void addPlayCommand(CLI::App& app, PlayRunner run);

// Replaces this process by the player program, canto-play (beside this program in the build
// tree, else in the installed libexec directory), with the same arguments; returns only when
// that failed, with the reason.
std::string runPlayProgram(char** argv);
