// canto-tool export-bank IMAGE -o BANK.toml: walks the image to its three trailing blocks
// (checking every count against the bytes present) and writes them as a bank.
#include "tools/export_bank.h"

#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "tools/file_io.h"
#include "tools/image_file.h"

namespace {

struct Walker {
    const uint8_t* image;
    size_t size;
    size_t pos = 0;
    const std::string& path;

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(path + ": byte " + std::to_string(pos) + ": " + what);
    }
    uint32_t u32(const char* what) {
        if (size - pos < 4) fail(std::string("image ends inside ") + what);
        uint32_t v = uint32_t(image[pos]) | uint32_t(image[pos + 1]) << 8 | uint32_t(image[pos + 2]) << 16 |
                     uint32_t(image[pos + 3]) << 24;
        pos += 4;
        return v;
    }
    void skip(uint64_t count, const char* what) {
        if (count > size - pos) fail(std::string(what) + " runs past the end of the image");
        pos += size_t(count);
    }
};

struct ExportOptions {
    std::string imagePath;
    std::string outputPath;
};

int runExport(const ExportOptions& options) {
    ImageFile image;
    std::string error;
    if (!loadImageFile(options.imagePath, image, error)) {
        std::cerr << "canto-tool export-bank: " << error << "\n";
        return 1;
    }
    try {
        std::string text = formatBank(bankFromImage(image.data, size_t(image.size), image.name));
        OutputFile out;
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
    Walker w{image, size, 0, path};
    w.skip(8, "the header");
    w.skip(10 * uint64_t(w.u32("the tempo count")), "the tempo records");
    for (int c = 0; c < 16; ++c) {
        uint32_t notes = w.u32("a channel's note count");
        if (notes == 0) continue;
        w.skip(5 * uint64_t(notes), "a note list");
        w.skip(4 * uint64_t(w.u32("a program count")), "a program list");
        w.skip(5 * uint64_t(w.u32("a pitch-bend count")), "a pitch-bend list");
        for (int k = 0; k < 7; ++k) w.skip(4 * uint64_t(w.u32("a controller count")), "a controller list");
    }
    struct Block {
        const uint8_t* bytes;
        size_t size;
    } blocks[3];
    const char* const names[3] = {"the globals block", "the patch map", "the speech block"};
    for (int b = 0; b < 3; ++b) {
        uint32_t length = w.u32(names[b]);
        // An absent speech block (size 0 or 8,192 and more) may be followed by nothing.
        if (b == 2 && (length == 0 || length >= 8192)) {
            blocks[b] = {nullptr, 0};
            break;
        }
        blocks[b] = {image + w.pos, length};
        w.skip(length, names[b]);
    }
    return bankFromBlocks(blocks[0].bytes, blocks[0].size, blocks[1].bytes, blocks[1].size, blocks[2].bytes,
                          blocks[2].size, path);
}

void addExportBankCommand(CLI::App& app) {
    auto options = std::make_shared<ExportOptions>();
    CLI::App* command = app.add_subcommand("export-bank", "Write the sound programs and globals of a song image as a bank");
    command->add_option("image", options->imagePath, "song image, - for stdin")->required();
    command->add_option("-o,--output", options->outputPath, "bank to write (TOML), - for stdout")->required();
    command->callback([options] {
        if (int code = runExport(*options); code != 0) throw CLI::RuntimeError(code);
    });
}
