// What a canto_engine holds: the song player and its engine, the loaded image, the stop
// rule's bookkeeping, the host event queue and the last error. Shared by the interface's
// two halves (lib/canto.cpp, and the importer in lib/canto_import.cpp).
#pragma once
#include <cstdint>

#include "canto/canto.h"
#include "lib/event_queue.h"
#include "player/song_player.h"
#include "synth/sound_program.h"
#include "tools/sustain_pedals.h"

enum class EngineMode : int32_t { empty, song, instrument };

constexpr int32_t scratchFrames = 1024;   // frames of the conversion and seek buffer
constexpr int32_t errorTextSize = 320;

struct canto_engine {
    SongPlayer player;       // the sequencer, the transport and the engine
    void* allocation;        // what canto_create allocated for the engine; nullptr when given
    int32_t sampleRate;      // Hz
    EngineMode mode;
    const uint8_t* image;    // the loaded song image
    uint64_t imageSize;      // bytes
    uint8_t* ownedImage;     // the engine's copy of it, freed at the next load; nullptr in place
    uint8_t globals[globalsBlockBytes];   // the master effect settings in force
    bool seeded;             // canto_set_seed was called
    uint32_t seed;
    uint32_t muteMask;       // bit c: channel c left out of the mix
    bool stopAtEnd;          // rendering ends where the song falls silent
    bool midiSustain;        // canto_load_midi keeps a file's sustain pedal
    uint64_t position;       // frames rendered since the song start
    uint64_t songEnd;        // frame of the song's last tick
    uint64_t quietFrames;    // silent frames in a row since songEnd, up to position
    bool finished;           // the stop rule has ended the rendering
    EventQueue queue;
    SustainPedals pedals;    // of the host's MIDI: its note-offs wait while a channel's pedal is down
    float scratch[2 * scratchFrames];
    char error[errorTextSize];
    int64_t errorOffset;     // -1 = none
};

enum class ImageStorage : int32_t { copy, inPlace, adopt };

// Sets the last error and returns code. text2 (may be nullptr) follows text; offset >= 0
// puts "byte N: " (or "line N: " for banks) in front.
int32_t engineFail(canto_engine* engine, int32_t code, int64_t offset, const char* text, const char* text2 = nullptr,
                   const char* offsetName = "byte");
// Checks and loads an image. adopt: bytes came from allocateBytes and now belong to the
// engine (freed by it even when refused). instrument: the image is a bank's, played live.
// checked: the caller has had it pass checkSongImage (say, a file its reader checked, or the
// built-in song), so it is not checked again.
int32_t engineLoadImage(canto_engine* engine, const uint8_t* bytes, uint64_t size, ImageStorage storage,
                        bool instrument, bool checked = false);

// The allocator the engine uses for itself and its image copies (the C runtime's, or the
// process heap on Windows, where the library links no runtime); nullptr when out of memory.
void* allocateBytes(uint64_t size);
void releaseBytes(void* bytes);
