// Checks an untrusted song image before it is parsed, so that parsing and playing it can
// neither read outside its bytes nor overrun the player's fixed buffers and counters.
#pragma once
#include <cstdint>

struct ImageProblem {
    uint64_t offset;     // byte offset in the image where the problem lies
    char message[224];   // one line, e.g. "note list of channel 3 at offset 1234 runs past ..."
};

// True when the image can be parsed and played; otherwise fills problem. Reads only
// image[0 .. size), allocates nothing, and always ends (work grows with the event count).
bool checkSongImage(const uint8_t* image, uint64_t size, ImageProblem& problem);
