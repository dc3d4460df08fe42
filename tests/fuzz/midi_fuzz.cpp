// Fuzz target: arbitrary bytes as a MIDI file, read and imported with a small fixed bank and
// with the General MIDI set (program and drum maps, drums spread over channels); the sustain
// pedal is applied by the plain read of inputs of even length and the General MIDI import of
// odd ones.
// Refusals are the importer's own errors; anything else (a crash, another exception) is a find.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/image_check.h"
#include "tools/midi_import.h"

namespace {

const Bank& smallBank() {
    static const Bank bank = parseBank(R"(
[globals]
reverb.time = 42
[speech]
texts = ["la", "."]
[program.0]
oscillator1.mode = 3
oscillator1.volume = 100
envelope1.release = 20
modulation = [{ source = "velocity", amount = 127, destination = "envelope1.amplify" }]
[program.2]
maxPoly = 3
modulation = [{ source = "controller7", amount = 127, destination = "channelVolume" }]
[program.5]
maxPoly = 1
)",
                                       "fuzz.toml");
    return bank;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> midi(data, data + size);   // exact size: reads past the end are caught
    const Bank& bank = smallBank();
    try {
        MidiSong song = readMidiFile(midi.data(), midi.size(), size % 2 == 0);
        (void)song.dropped.summary();
        std::vector<uint8_t> image = importSong(midi.data(), midi.size(), bank);
        ImageProblem problem;
        if (!checkSongImage(image.data(), image.size(), problem)) std::abort();   // importSong checked it
    } catch (const MidiError& e) {
        if (e.offset > size) std::abort();
    } catch (const BankError&) {
    } catch (const std::runtime_error&) {   // the image writer's and the image check's refusals
    }
    try {
        const SoundSet& set = generalMidiSet();
        ImportSetup setup;
        setup.bank = &set.sounds;
        setup.map = &set.map;
        setup.generalMidi = true;
        setup.sustainPedal = size % 2 == 1;
        ImportReport report;
        std::vector<uint8_t> image = importSong(midi.data(), midi.size(), setup, report);
        ImageProblem problem;
        if (!checkSongImage(image.data(), image.size(), problem)) std::abort();
    } catch (const MidiError& e) {
        if (e.offset > size) std::abort();
    } catch (const BankError&) {
    } catch (const std::runtime_error&) {   // the image writer's and the image check's refusals
    }
    return 0;
}
