// Standard MIDI Files (format 0 and 1) read into per-channel song events, and the
// import of a MIDI file plus a sound bank into a song image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/bank.h"
#include "tools/gm_map.h"
#include "tools/image_writer.h"

// A MIDI file that cannot be read; offset is the byte where reading stopped.
struct MidiError : std::runtime_error {
    size_t offset;
    MidiError(size_t at, const std::string& message)
        : std::runtime_error("byte " + std::to_string(at) + ": " + message), offset(at) {}
};

// Events that a song image has no place for, counted by kind.
struct DroppedEvents {
    uint32_t controllers = 0;   // controllers other than 1..7
    uint32_t aftertouch = 0;    // polyphonic and channel pressure
    uint32_t sysex = 0;
    uint32_t meta = 0;          // meta events other than tempo, time signature, end of track
    uint32_t silentChannel = 0; // program, bend and controller events of channels without notes

    uint32_t total() const { return controllers + aftertouch + sysex + meta + silentChannel; }
    std::string summary() const;   // one line, empty when nothing was dropped
};

struct MidiSong {
    ImageWriter::SongData song;   // events and tempo map; globals, patch map and lyrics empty
    DroppedEvents dropped;
    ChannelPans pans;             // the first pan controller (10) of each channel, dropped from the events
    uint32_t ports = 1;           // MIDI ports the file addresses (port prefix events): 16 channels each
    uint16_t pedalChannels = 0;   // channels (bit per channel) whose sustain pedal went down and was dropped
};

// Latest tick an event may have: one 24-bit time delta from the song start.
constexpr uint32_t maxEventTime = maxTimeDelta;

// True when the first bytes (of size) are a Standard MIDI File's (MThd) or a RIFF MIDI file's
// (RIFF, RMID): how the tools tell a MIDI file from a song image.
bool looksLikeMidi(const uint8_t* data, size_t size);

// Reads the file: a Standard MIDI File, or one inside a RIFF MIDI file's data chunk (offsets
// in errors are then the RIFF file's). With sustainPedal, a channel's note-offs wait while its
// sustain pedal (controller 64) is down, as a player holds them, and notes it still holds when
// the tracks end stop there; without, the pedal is dropped as other controllers are. Tempo
// records: one per tick where a tempo or time signature changes, each with the tempo and meter
// in force (120 beats per minute and 4/4 until the file says otherwise); meterAux is the time
// signature's 32nd notes per beat. Throws MidiError.
MidiSong readMidiFile(const uint8_t* data, size_t size, bool sustainPedal = false);

// Program numbers the song selects: every program change on a channel with notes, and program 0
// on a channel whose first note comes before its first program change. Throws BankError naming
// the bank and, in one message, every selected program it lacks.
void checkSelectedPrograms(const ImageWriter::SongData& song, const Bank& bank);

// How the song meets its sounds.
struct ImportSetup {
    const Bank* bank = nullptr;         // the programs, or with generalMidi the set to choose from
    const ProgramMap* map = nullptr;    // General MIDI program and drum map, or none
    bool generalMidi = false;           // number the sounds the song uses into the image (compactSounds)
    bool sustainPedal = false;          // note-offs wait for the pedal (readMidiFile)
};

// The setup of an import with the built-in General MIDI set: its sounds, and its map copied
// into map, which a map of one's own may then change.
ImportSetup generalMidiSetup(ProgramMap& map);

struct ImportReport {
    DroppedEvents dropped;
    std::vector<std::string> notes;      // what a map did to the song
    std::vector<std::string> warnings;   // data that will not be heard (songWarnings)
};

// The whole import: MIDI bytes and a bank to a validated image. Throws MidiError, BankError or
// std::runtime_error.
std::vector<uint8_t> importSong(const uint8_t* midi, size_t size, const ImportSetup& setup, ImportReport& report);
std::vector<uint8_t> importSong(const uint8_t* midi, size_t size, const Bank& bank, DroppedEvents* dropped = nullptr);

// How a MIDI file becomes a song image: with the bank at bankPath, or with generalMidi the
// built-in General MIDI set, and the program map at mapPath where it is not "" ("-": stdin).
struct ImportChoice {
    std::string bankPath;
    bool generalMidi = false;
    std::string mapPath;
    bool sustainPedal = false;
};

// The import canto-tool import makes, from files. Throws MidiError, BankError or
// std::runtime_error.
std::vector<uint8_t> importMidi(const std::vector<uint8_t>& midi, const ImportChoice& choice, ImportReport& report);
// What an import has to say, one line each as the tools print it after "FILE: ": the map's
// notes, the summary of dropped events, the warnings.
std::vector<std::string> importMessages(const ImportReport& report);

// A song image with the bank's sounds, master effect settings and lyric texts and no events:
// an instrument to play live. Throws std::runtime_error.
std::vector<uint8_t> bankImage(const Bank& bank);
