// canto-tool import SONG.mid (--bank BANK.toml | --gm) [--program-map MAP.toml] [--sustain] -o SONG.img
#include "tools/import.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/file_io.h"
#include "tools/midi_import.h"

namespace {

struct ImportOptions {
    std::string midiPath;
    std::string bankPath;
    std::string mapPath;
    bool generalMidi = false;
    bool sustain = false;
    std::string outputPath;
};

// Returns 2 for a wrong combination of options, 1 when reading, importing or writing fails, and 0
// on success.
int runImport(const ImportOptions& options) {
    auto fail = [](const std::string& message) {
        std::cerr << "canto-tool import: " << message << "\n";
        return 1;
    };
    // Each comparison adds 0 or 1, so the sum is the number of inputs that would have to share the
    // one standard input.
    int fromStdin = (options.midiPath == "-") + (options.bankPath == "-") + (options.mapPath == "-");
    if (fromStdin > 1) {
        std::cerr << "canto-tool import: only one input can be '-' (standard input)\n";
        return 2;
    }
    // True when both are given or neither is: --gm with a bank compares true with true, and no
    // choice at all compares false with false.
    if (options.generalMidi == !options.bankPath.empty()) {
        std::cerr << "canto-tool import: give either --bank or --gm\n";
        return 2;
    }
    std::vector<uint8_t> midi;
    std::string readError;
    if (!readWholeFile(options.midiPath, midi, readError)) return fail(readError);
    const std::string midiName = inputName(options.midiPath);
    try {
        ImportReport report;
        const ImportChoice choice{options.bankPath, options.generalMidi, options.mapPath, options.sustain};
        std::vector<uint8_t> image = importMidi(midi, choice, report);
        // Messages go to stderr because the image itself may be going to stdout.
        for (const std::string& line : importMessages(report))
            std::cerr << "canto-tool import: " << midiName << ": " << line << "\n";
        // The output is opened after importMidi has returned, so a song it refuses never touches
        // the output path. The chain stops at the first step that fails, and commit is reached
        // only after a complete write.
        OutputFile out;
        if (!out.open(options.outputPath) || !out.write(image.data(), image.size()) || !out.commit())
            return fail(out.error());
    } catch (const MidiError& e) {
        // A MidiError gives a place in the file but not the file's name.
        return fail(midiName + ": " + e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

} // namespace

void addImportCommand(CLI::App& app) {
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned. The callback's copy of the pointer keeps them alive until then.
    auto options = std::make_shared<ImportOptions>();
    CLI::App* command = app.add_subcommand("import", "Compile a MIDI file (format 0 or 1) and a sound bank into a song image");
    command->add_option("song", options->midiPath, "Standard MIDI File, - for stdin")->required();
    command->add_option("--bank", options->bankPath, "sound bank (TOML), - for stdin");
    command->add_flag("--gm", options->generalMidi,
                      "General MIDI: the built-in General MIDI bank and drum kit instead of --bank");
    command->add_option("--program-map", options->mapPath,
                        "TOML: [programs] GM program = bank program, [drums] key = { program, note }; - for stdin");
    command->add_flag("--sustain", options->sustain,
                      "hold notes while a channel's sustain pedal (controller 64) is down, as a player does");
    command->add_option("-o,--output", options->outputPath, "song image to write, - for stdout")->required();
    command->callback([options] {
        // The exception carries the exit code out of CLI11's parser; a code of 0 returns normally.
        if (int code = runImport(*options); code != 0) throw CLI::RuntimeError(code);
    });
}
