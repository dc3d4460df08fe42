// Small Standard MIDI Files built byte by byte for the tests.
#include "tests/support/midi_file.h"

namespace TestMidi {

// The helpers nest from event bytes to a whole file: vlq() and tempoAt() make event data, chunk()
// puts an id and length before a body, and singleTrack() joins a header with one track closed by
// these bytes.
const Bytes endOfTrack = {0, 0xFF, 0x2F, 0};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes vlq(uint32_t v) {
    // The last byte has its top bit clear, earlier ones have it set: 200 becomes 0x81, 0x48.
    Bytes out{uint8_t(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

Bytes chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    uint32_t n = uint32_t(body.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
    return cat({out, body});
}

Bytes header(int format, int tracks, int division) {
    return chunk("MThd", {0, uint8_t(format), 0, uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)});
}

Bytes tempoAt(uint32_t delta, uint32_t tempo) {
    return cat({vlq(delta), {0xFF, 0x51, 3, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)}});
}

Bytes singleTrack(const Bytes& events) {
    return cat({header(0, 1, 128), chunk("MTrk", cat({events, endOfTrack}))});
}

} // namespace TestMidi
