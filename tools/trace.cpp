// canto-tool trace: the tick hook of the transport, printed while it renders offline.
#include "tools/trace.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "player/song_player.h"
#include "tools/image_file.h"

namespace {

struct TraceState {
    std::ostream* out;
    uint64_t ticksLeft;   // ticks still to print
    std::string line;
};

void traceTick(void* context, uint64_t frame, uint32_t time, const uint8_t* bytes, int32_t length) {
    TraceState& state = *static_cast<TraceState*>(context);
    if (state.ticksLeft == 0) return;
    --state.ticksLeft;
    char number[48];
    std::snprintf(number, sizeof number, "%llu %u", (unsigned long long)frame, time);
    state.line = number;
    static const char digits[] = "0123456789abcdef";
    for (int32_t i = 0; i < length; ++i) {
        state.line += ' ';
        state.line += digits[bytes[i] >> 4];
        state.line += digits[bytes[i] & 15];
    }
    state.line += '\n';
    state.out->write(state.line.data(), std::streamsize(state.line.size()));
}

float renderBlock[2 * 4096];   // frames the trace renders per callback

} // namespace

int runTrace(const TraceOptions& options, std::ostream& out, std::ostream& err) {
    ImageFile image;
    std::string error;
    std::vector<std::string> messages;
    if (int code = loadCommandSong(options.image, options.bank, image, messages, error, options.sustain)) {
        err << error << '\n';
        return code;
    }
    for (const std::string& line : messages) err << image.name << ": " << line << '\n';
    TraceState state{&out, options.ticks ? *options.ticks : UINT64_MAX, {}};
    auto player = std::make_unique<SongPlayer>();
    if (!player->open(image.data)) {
        err << image.name << ": the image does not parse\n";
        return 1;
    }
    player->setTickHook(traceTick, &state);
    player->play();
    // As long as render runs a song that does not end by itself: notes far apart in a checked
    // image would otherwise keep the trace rendering for days.
    int64_t rendered = 0;
    while (state.ticksLeft > 0 && player->snapshot().playing && rendered < options.maxFrames && out) {
        player->render(renderBlock, 4096);
        rendered += 4096;
    }
    const bool stillPlaying = rendered >= options.maxFrames && state.ticksLeft > 0 && player->snapshot().playing;
    out.flush();
    if (!out) {
        err << "trace: cannot write the output: " << std::strerror(errno) << '\n';
        return 1;
    }
    if (stillPlaying)
        err << "trace: stopped after " << rendered / songSampleRate << " s of song time, the song still plays\n";
    return 0;
}

void addTraceCommand(CLI::App& app) {
    auto options = std::make_shared<TraceOptions>();
    CLI::App* command = app.add_subcommand("trace", "Print the command stream of every sequencer tick");
    command->add_option("image", options->image, "Song image or MIDI file ('-' = stdin; default: the built-in song)");
    command->add_option("--bank", options->bank,
                        "sound bank (TOML) for a MIDI file (default: the built-in General MIDI set)");
    command->add_flag("--sustain", options->sustain, sustainPedalHelp);
    command->add_option("--ticks", options->ticks, "Stop after this many ticks")
        ->check(CLI::Validator(
            [](std::string& value) {
                bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
                return digits ? std::string() : "is a count 0 or more, not " + value;
            },
            "COUNT"));
    command->callback([options]() {
        int code = runTrace(*options, std::cout, std::cerr);
        if (code != 0) throw CLI::RuntimeError(code);
    });
}
