// The web player's MIDI import: a Standard MIDI File dropped on the page becomes a song image
// with the built-in General MIDI set, by the same import as `canto-tool import --gm`. It is a
// module of its own (import.wasm), fetched when the first MIDI file is dropped: the importer
// reports by exceptions and allocates as it goes, which the engine's module does not.
#include "web/import_web.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/midi_import.h"

#define CANTO_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

std::vector<uint8_t> input;    // the dropped file's bytes
std::vector<uint8_t> image;    // the last import's image
std::string message;           // its error, or what it has to say

} // namespace

CANTO_EXPORT uint8_t* canto_import_area(uint32_t size) {
    try {
        image.clear();
        input.assign(size_t(size), 0);
        return input.data();
    } catch (const std::bad_alloc&) {
        input.clear();
        return nullptr;
    }
}

CANTO_EXPORT int32_t canto_import_midi(uint32_t size, int32_t sustain) {
    image.clear();
    message.clear();
    try {
        if (size > input.size()) throw std::runtime_error("the file is not in the import area");
        ProgramMap map;
        ImportReport report;
        ImportSetup setup = generalMidiSetup(map);
        setup.sustainPedal = sustain != 0;
        image = importSong(input.data(), size_t(size), setup, report);
        for (const std::string& line : importMessages(report)) message += (message.empty() ? "" : "\n") + line;
        return 1;
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    } catch (const std::exception& error) {
        message = error.what();
    }
    image.clear();
    return 0;
}

CANTO_EXPORT const uint8_t* canto_import_image() { return image.data(); }
CANTO_EXPORT uint32_t canto_import_image_size() { return uint32_t(image.size()); }
CANTO_EXPORT const char* canto_import_message() { return message.c_str(); }
CANTO_EXPORT uint32_t canto_import_message_size() { return uint32_t(message.size()); }
