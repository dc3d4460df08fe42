// canto-tool export-bank IMAGE -o BANK.toml: the checked image's three trailing blocks
// (globals, patch map, lyric texts) written as a bank. A MIDI file gives the bank of the
// image it imports into: the sounds it uses, numbered as the image numbers them.
#include "tools/export_bank.h"

#include <iostream>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "player/image_check.h"
#include "player/song_image.h"
#include "tools/file_io.h"
#include "tools/image_file.h"

namespace {

// Turns a checked song image into bank text and writes it to a file or standard output. Parsing
// the command line fills the shared options, then the callback runs the export, which loads the
// song, converts it through bankFromImage and formatBank, and commits the result. Failures before
// the output is committed are printed to standard error and become a nonzero code, which the
// callback throws so that runTool returns it as the exit code.
struct ExportOptions {
    std::string imagePath;
    std::string bankPath;
    std::string outputPath;
};

int runExport(const ExportOptions& options) {
    ImageFile image;
    std::string error;
    std::vector<std::string> messages;
    if (int code = loadCommandSong(options.imagePath, options.bankPath, image, messages, error)) {
        std::cerr << "canto-tool export-bank: " << error << "\n";
        return code;
    }
    // Messages go to standard error because standard output may be carrying the bank itself.
    for (const std::string& line : messages)
        std::cerr << "canto-tool export-bank: " << image.name << ": " << line << "\n";
    try {
        // The whole text is built before the output is opened, so an image that is refused leaves
        // an existing bank file untouched.
        std::string text = formatBank(bankFromImage(image.data, size_t(image.size), image.name));
        OutputFile out;
        // The chain stops at the first failing step, and error() then holds that step's message.
        if (!out.open(options.outputPath) || !out.write(text) || !out.commit()) {
            std::cerr << "canto-tool export-bank: " << out.error() << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "canto-tool export-bank: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

Bank bankFromImage(const uint8_t* image, size_t size, const std::string& path) {
    ImageProblem problem;
    // The check comes before the parse and the block conversion, and its failure reports the byte
    // offset of the problem.
    if (!checkSongImage(image, size, problem))
        throw std::runtime_error(path + ": byte " + std::to_string(problem.offset) + ": " + problem.message);
    SongImage view;
    if (!parseSongImage(image, view)) throw std::runtime_error(path + ": the image does not parse");
    return bankFromBlocks(view.globals, view.globalsSize, view.patchMap, view.patchMapSize, view.speechBlock,
                          view.speechBlockSize, path);
}

void addExportBankCommand(CLI::App& app) {
    // Shared ownership keeps the options alive after this function returns: the parser writes into
    // them and the callback reads them later.
    auto options = std::make_shared<ExportOptions>();
    CLI::App* command = app.add_subcommand(
        "export-bank", "Write the sound programs and globals of a song image (or of a MIDI file's import) as a bank");
    command->add_option("image", options->imagePath, "song image or MIDI file, - for stdin")->required();
    command->add_option("--bank", options->bankPath,
                        "sound bank (TOML) for a MIDI file (default: the built-in General MIDI set)");
    command->add_option("-o,--output", options->outputPath, "bank to write (TOML), - for stdout")->required();
    command->callback([options] {
        if (int code = runExport(*options); code != 0) throw CLI::RuntimeError(code);
    });
}
