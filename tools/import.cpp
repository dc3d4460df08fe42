// canto-tool import SONG.mid (--bank BANK.toml | --gm) [--program-map MAP.toml] -o SONG.img
#include "tools/import.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <CLI/CLI.hpp>

#include "tools/midi_import.h"

namespace {

struct ImportOptions {
    std::string midiPath;
    std::string bankPath;
    std::string mapPath;
    bool generalMidi = false;
    std::string outputPath;
};

// A file's bytes, or standard input's for "-"; false when it cannot be read.
bool readInput(const std::string& path, std::string& bytes) {
    if (path == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string inputName(const std::string& path) { return path == "-" ? "stdin" : path; }

int runImport(const ImportOptions& options) {
    auto fail = [](const std::string& message) {
        std::cerr << "canto-tool import: " << message << "\n";
        return 1;
    };
    int fromStdin = (options.midiPath == "-") + (options.bankPath == "-") + (options.mapPath == "-");
    if (fromStdin > 1) {
        std::cerr << "canto-tool import: only one input can be '-' (standard input)\n";
        return 2;
    }
    if (options.generalMidi == !options.bankPath.empty()) {
        std::cerr << "canto-tool import: give either --bank or --gm\n";
        return 2;
    }
    std::string midi;
    if (!readInput(options.midiPath, midi)) return fail("cannot read " + inputName(options.midiPath));
    const std::string midiName = inputName(options.midiPath);
    try {
        Bank bank;
        ProgramMap map;
        ImportSetup setup;
        if (options.generalMidi) {
            const SoundSet& set = generalMidiSet();
            setup.bank = &set.sounds;
            map = set.map;
            setup.map = &map;
            setup.generalMidi = true;
        } else {
            std::string text;
            if (!readInput(options.bankPath, text)) return fail(inputName(options.bankPath) + ": cannot read the bank");
            bank = parseBank(text, inputName(options.bankPath));
            setup.bank = &bank;
        }
        if (!options.mapPath.empty()) {
            std::string text;
            if (!readInput(options.mapPath, text))
                return fail(inputName(options.mapPath) + ": cannot read the program map");
            ProgramMap own = parseProgramMap(text, inputName(options.mapPath));
            // The own map's entries win; with --gm, keys it leaves out keep the built-in drums.
            for (size_t k = 0; k < 128; ++k) {
                if (own.programs[k] >= 0) map.programs[k] = own.programs[k];
                if (own.drums[k].program >= 0) map.drums[k] = own.drums[k];
            }
            map.mapsDrums |= own.mapsDrums;
            setup.map = &map;
        }
        ImportReport report;
        std::vector<uint8_t> image =
            importSong(reinterpret_cast<const uint8_t*>(midi.data()), midi.size(), setup, report);
        for (const std::string& note : report.notes) std::cerr << "canto-tool import: " << midiName << ": " << note << "\n";
        if (std::string line = report.dropped.summary(); !line.empty())
            std::cerr << "canto-tool import: " << midiName << ": " << line << "\n";
        for (const std::string& warning : report.warnings)
            std::cerr << "canto-tool import: " << midiName << ": warning: " << warning << "\n";
        if (options.outputPath == "-") {
            std::fwrite(image.data(), 1, image.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        std::ofstream out(options.outputPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (!out.flush()) return fail("cannot write " + options.outputPath);
    } catch (const MidiError& e) {
        return fail(midiName + ": " + e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

} // namespace

void addImportCommand(CLI::App& app) {
    auto options = std::make_shared<ImportOptions>();
    CLI::App* command = app.add_subcommand("import", "Compile a MIDI file (format 0 or 1) and a sound bank into a song image");
    command->add_option("song", options->midiPath, "Standard MIDI File, - for stdin")->required();
    command->add_option("--bank", options->bankPath, "sound bank (TOML), - for stdin");
    command->add_flag("--gm", options->generalMidi,
                      "General MIDI: the built-in General MIDI bank and drum kit instead of --bank");
    command->add_option("--program-map", options->mapPath,
                        "TOML: [programs] GM program = bank program, [drums] key = { program, note }; - for stdin");
    command->add_option("-o,--output", options->outputPath, "song image to write, - for stdout")->required();
    command->callback([options] {
        if (int code = runImport(*options); code != 0) throw CLI::RuntimeError(code);
    });
}
