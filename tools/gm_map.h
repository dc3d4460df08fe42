// General MIDI songs onto a sound bank: the program map (General MIDI program -> bank program),
// the drum map (General MIDI key on channel 10 -> bank program and note), the built-in
// General MIDI sound set made of Canto's own synth, and the reshaping of a song that they ask
// for (drums spread over free channels, the sounds a song uses numbered into one image).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bank.h"
#include "tools/image_writer.h"

#include "synth/engine_state.h"

// The channel index that holds General MIDI drums (channel 10); speechChannel is channel 16.
constexpr int32_t drumChannel = 9;
// The built-in set's kit programs follow its 128 General MIDI programs.
constexpr int32_t kitBase = 128;

// Per channel the first value of its pan controller (10), -1 where it has none.
using ChannelPans = std::array<int32_t, 16>;
constexpr ChannelPans noPans = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

struct ProgramMap {
    struct DrumKey {
        int32_t program = -1;   // bank program; -1: the key has no entry
        uint8_t note = 0;       // note the program plays for this key
    };
    std::array<int32_t, 128> programs;   // bank program per General MIDI program; -1: played as itself
    std::array<DrumKey, 128> drums;      // per key of channel 10
    bool mapsDrums = false;              // the map has a [drums] table: channel 10 holds drums

    ProgramMap() { programs.fill(-1); }
    int32_t program(int32_t gm) const { return programs[size_t(gm)] >= 0 ? programs[size_t(gm)] : gm; }
};

// TOML: `[programs]` with `GM = BANK` lines and `[drums]` with `KEY = { program = P, note = N }`,
// both optional. Throws BankError with FILE:LINE.
ProgramMap parseProgramMap(std::string_view text, const std::string& path);
ProgramMap loadProgramMap(const std::string& path);   // "-" = stdin

// The built-in General MIDI set: programs 0..127 are the General MIDI programs, the drum kit's
// programs follow as numbers 128 and up (a set is never written as it is: compactSounds numbers
// the sounds a song uses into 0..127). The map sends every drum key to a kit program.
struct SoundSet {
    Bank sounds;
    ProgramMap map;
};
const SoundSet& generalMidiSet();

// Reshapes a General MIDI song for a map, in place, and says what it did in notes (one line
// each): a channel that plays before any program change gets the mapped program 0 at tick 0;
// program changes take the mapped numbers; notes of the speech channel move to a free channel;
// with a drum map, channel 10's notes go by key to their program and note, each drum program on
// a channel of its own as long as free channels last (channel 10 first, the most used program
// there), with channel 10's controllers copied; drum keys without an entry are dropped.
void applyProgramMap(ImageWriter::SongData& song, const ProgramMap& map, std::vector<std::string>& notes);

// The sounds the song selects, numbered 0.. in ascending order into a bank with the set's
// globals; the song's program changes are renumbered to match. A channel with a pan plays
// copies of its sounds with that panning (the image keeps no pan controller). Throws
// std::runtime_error when the song selects more sounds than an image holds or one the set lacks.
Bank compactSounds(ImageWriter::SongData& song, const Bank& set, const ChannelPans& pans = noPans);
