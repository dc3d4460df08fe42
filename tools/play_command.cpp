// The play command's options, and the way canto-tool reaches the player program.
#include "tools/play_command.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

// Builds the play subcommand and, for canto-tool, turns the process into the player program. The
// parser writes each option straight into one PlayOptions block; the subcommand's callback then
// fills in the two fields that depend on whether an option was given at all, and passes the block
// to run. runPlayProgram does not use that block: it finds the executable and hands it the
// untouched argv.
void addPlayCommand(CLI::App& app, PlayRunner run) {
    // Shared with the callback, because the options are bound to its fields by reference and
    // parsing happens after this function has returned.
    auto options = std::make_shared<PlayOptions>();
    CLI::App* sub = app.add_subcommand("play", "Play a song image or a MIDI file through the sound device");
    sub->add_option("SONG", options->songs,
                    "song images or MIDI files (with --bank, or the built-in General MIDI set), played in turn");
    sub->add_option("--bank", options->bank, "sound bank (TOML) for a MIDI file or for live input (default: the built-in General MIDI set)");
    sub->add_option("--latency", options->latency, "ring length in ms (default 40; the piece uses 371)");
    sub->add_option("--start", options->start, "start here: seconds or M:SS.s");
    sub->add_option("--end", options->end, "stop (or loop) here: seconds or M:SS.s");
    sub->add_flag("--loop", options->loop, "go back to the start when the end is reached");
    sub->add_flag("--shuffle", options->shuffle, "play the songs in a random order");
    sub->add_flag("--sustain", options->sustain,
                  "hold a MIDI file's notes while its sustain pedal (controller 64) is down");
    CLI::Option* seed = sub->add_option("--seed", options->seed, "fixed noise seed (0..4294967295), as render takes it");
    sub->add_option("--device", options->device,
                    "play on this sound device: a name --list-devices prints, or part of one");
    sub->add_flag("--list-devices", options->listDevices, "print the sound devices there are, one a line, and stop");
    sub->add_flag("--watch,!--no-watch", options->watch, "reload the MIDI file and bank when saved (default on)");
    // The port name may be left out, so an empty midiPort does not mean that the option is absent;
    // the callback looks at the count instead.
    CLI::Option* midiIn = sub->add_option("--midi-in", options->midiPort, "play live MIDI input: a port of its own, or PORT")
                              ->expected(0, 1);
    sub->footer("Keys on a terminal: space pause, left/right 5 s, up/down 30 s, Home the start, 1-9 0 and\n"
                "! @ # $ % ^ mute channels 1-16, s then a channel key solo, l loop start and end, + and - volume,\n"
                "n and p the next and previous song, q quit.");
    sub->callback([options, seed, midiIn, run]() {
        // Zero is a valid seed, so only the count tells a given seed from the default.
        options->seeded = seed->count() > 0;
        options->midiIn = midiIn->count() > 0;
        run(*options);
    });
}

namespace {

// The player program's path, empty when it is in neither place.
std::string playProgramPath() {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    // readlink does not end the text with a null, so the length bounds it.
    std::string directory(self, size_t(length));
    // Keeps the slash: /usr/bin/canto-tool becomes /usr/bin/.
    directory.erase(directory.rfind('/') + 1);
    // The empty place comes first, so a player beside this program wins over the installed one.
    for (const char* place : {"", CANTO_PLAY_FROM_BINDIR "/"}) {
        std::string path = directory + place + "canto-play";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

} // namespace

std::string runPlayProgram(char** argv) {
    std::string path = playProgramPath();
    if (path.empty()) return "the player program canto-play is not installed beside canto-tool";
    // argv[0] stays as the user typed it, so the player's messages and help read the same.
    execv(path.c_str(), argv);
    // Reached only when execv failed, since on success this code is gone.
    return "cannot run " + path + ": " + std::strerror(errno);
}
