// The web player's MIDI import, exported from import.wasm and called by canto.js on the page.
#pragma once
#include <cstdint>

extern "C" {

// Room for a dropped file of size bytes (null when there is no memory for it).
uint8_t* canto_import_area(uint32_t size);

// Imports the first size bytes of the import area, a Standard MIDI File, with the built-in
// General MIDI set, as `canto-tool import --gm` does (with sustain non-zero, as with --sustain
// too): 1 with the image ready, else 0. The message holds the error (MIDI errors as "byte N:
// what"), or after an import what it has to say (the map's notes, the events dropped,
// warnings), one line each.
int32_t canto_import_midi(uint32_t size, int32_t sustain);

const uint8_t* canto_import_image();
uint32_t canto_import_image_size();
const char* canto_import_message();   // zero-terminated, UTF-8
uint32_t canto_import_message_size();

} // extern "C"
