// canto-tool import SONG.mid --bank BANK.toml -o SONG.img
#include "tools/import.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/file_io.h"
#include "tools/midi_import.h"

namespace {

struct ImportOptions {
    std::string midiPath;
    std::string bankPath;
    std::string outputPath;
};

int runImport(const ImportOptions& options) {
    std::vector<uint8_t> midi;
    std::string readError;
    if (!readWholeFile(options.midiPath, midi, readError)) {
        std::cerr << "canto-tool import: " << readError << "\n";
        return 1;
    }
    try {
        Bank bank = loadBank(options.bankPath);
        DroppedEvents dropped;
        std::vector<uint8_t> image = importSong(midi.data(), midi.size(), bank, &dropped);
        if (std::string line = dropped.summary(); !line.empty())
            std::cerr << "canto-tool import: " << options.midiPath << ": " << line << "\n";
        OutputFile out;
        if (!out.open(options.outputPath) || !out.write(image.data(), image.size()) || !out.commit()) {
            std::cerr << "canto-tool import: " << out.error() << "\n";
            return 1;
        }
    } catch (const MidiError& e) {
        std::cerr << "canto-tool import: " << options.midiPath << ": " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "canto-tool import: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

void addImportCommand(CLI::App& app) {
    auto options = std::make_shared<ImportOptions>();
    CLI::App* command = app.add_subcommand("import", "Compile a MIDI file (format 0 or 1) and a sound bank into a song image");
    command->add_option("song", options->midiPath, "Standard MIDI File")->required();
    command->add_option("--bank", options->bankPath, "sound bank (TOML)")->required();
    command->add_option("-o,--output", options->outputPath, "song image to write, - for stdout")->required();
    command->callback([options] {
        if (int code = runImport(*options); code != 0) throw CLI::RuntimeError(code);
    });
}
