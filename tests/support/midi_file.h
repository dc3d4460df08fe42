// Small Standard MIDI Files built byte by byte for the tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace TestMidi {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts);
Bytes vlq(uint32_t v);                                // variable-length number
Bytes chunk(const char* id, const Bytes& body);       // id, big-endian length, body
Bytes header(int format, int tracks, int division);   // the MThd chunk
Bytes tempoAt(uint32_t delta, uint32_t tempo);        // tempo meta event, microseconds per beat
extern const Bytes endOfTrack;                        // delta 0, end-of-track meta event

// A format 0 file of one track (events without end of track) at 128 ticks per beat.
Bytes singleTrack(const Bytes& events);

} // namespace TestMidi
