// The importer's calls in a build without it (the static Windows library, which links no
// C++ runtime): they refuse with CANTO_ERROR_UNSUPPORTED.
#include "canto/canto.h"
#include "lib/engine_handle.h"

extern "C" {

int canto_load_midi(canto_engine* e, const void*, size_t, const char*, size_t) {
    if (!e) return CANTO_ERROR_ARGUMENT;
    return engineFail(e, CANTO_ERROR_UNSUPPORTED, -1, "this build of the library has no MIDI import");
}

int canto_load_bank(canto_engine* e, const char*, size_t) {
    if (!e) return CANTO_ERROR_ARGUMENT;
    return engineFail(e, CANTO_ERROR_UNSUPPORTED, -1, "this build of the library has no bank import");
}

} // extern "C"
