// The interface's importer half: MIDI files and sound banks from memory through the same
// import as canto-tool. Every exception stops here and becomes a code and a message.
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "canto/canto.h"
#include "lib/engine_handle.h"
#include "tools/bank.h"
#include "tools/midi_import.h"

namespace {

const char bankLabel[] = "bank";   // stands for the file name in the bank's messages

// A refused bank's message is "bank:LINE: what"; the line becomes the error offset.
int32_t bankFailure(canto_engine* e, const BankError& error) {
    std::string_view text = error.what();
    const size_t digits = std::strlen(bankLabel) + 1;
    size_t end = digits;
    int64_t line = 0;
    if (text.substr(0, digits) == std::string(bankLabel) + ":")
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') line = line * 10 + (text[end++] - '0');
    if (end > digits && end + 1 < text.size() && text[end] == ':')
        return engineFail(e, CANTO_ERROR_BANK, line, std::string(text.substr(end + 2)).c_str(), nullptr, "line");
    return engineFail(e, CANTO_ERROR_BANK, -1, error.what());
}

// Runs an import that yields an image and loads it; instrument: played live, without a song.
template <typename Import>
int32_t loadImported(canto_engine* e, bool instrument, Import import) {
    try {
        std::vector<uint8_t> image = import();
        auto* bytes = static_cast<uint8_t*>(allocateBytes(image.size()));
        if (!bytes) return engineFail(e, CANTO_ERROR_MEMORY, -1, "out of memory for the song image");
        std::memcpy(bytes, image.data(), image.size());
        return engineLoadImage(e, bytes, image.size(), ImageStorage::adopt, instrument);
    } catch (const MidiError& error) {
        const char* text = error.what();
        const char* colon = std::strchr(text, ':');
        return engineFail(e, CANTO_ERROR_MIDI, int64_t(error.offset), colon ? colon + 2 : text);
    } catch (const BankError& error) {
        return bankFailure(e, error);
    } catch (const std::bad_alloc&) {
        return engineFail(e, CANTO_ERROR_MEMORY, -1, "out of memory");
    } catch (const std::exception& error) {
        return engineFail(e, instrument ? CANTO_ERROR_BANK : CANTO_ERROR_MIDI, -1, error.what());
    } catch (...) {
        return engineFail(e, CANTO_ERROR_ARGUMENT, -1, "the import failed");
    }
}

} // namespace

extern "C" {

int canto_load_midi(canto_engine* e, const void* midi, size_t midi_size, const char* bank_text, size_t bank_size) {
    if (!e) return CANTO_ERROR_ARGUMENT;
    if (!midi) return engineFail(e, CANTO_ERROR_ARGUMENT, -1, "no MIDI file");
    return loadImported(e, false, [&] {
        ProgramMap map;
        ImportReport report;
        Bank bank;
        ImportSetup setup;
        if (!bank_text) {
            setup = generalMidiSetup(map);
        } else {
            bank = parseBank(std::string_view(bank_text, bank_size), bankLabel);
            setup.bank = &bank;
        }
        setup.sustainPedal = e->midiSustain;
        return importSong(static_cast<const uint8_t*>(midi), midi_size, setup, report);
    });
}

int canto_load_bank(canto_engine* e, const char* bank_text, size_t bank_size) {
    if (!e) return CANTO_ERROR_ARGUMENT;
    if (!bank_text) return engineFail(e, CANTO_ERROR_ARGUMENT, -1, "no bank");
    return loadImported(e, true, [&] { return bankImage(parseBank(std::string_view(bank_text, bank_size), bankLabel)); });
}

} // extern "C"
