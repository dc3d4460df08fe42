// Host events waiting for the next render calls: command streams due at absolute frame
// positions, and the translation of raw MIDI bytes and host command streams into them.
// Fixed storage, no allocation; a plain record that starts zeroed.
#pragma once
#include <cstdint>
#include <type_traits>

constexpr int32_t maxQueuedEvents = 1024;
constexpr int32_t maxQueuedBytes = 8192;   // command bytes of all queued events, end bytes included

enum class QueueResult : int32_t { ok, badMessage, full };

// Data bytes of a channel message by status kind (0x80 .. 0xE0).
inline int32_t channelDataBytes(uint8_t status) {
    int32_t kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

struct QueuedEvent {
    uint64_t frame;    // frames since the song start at which the event applies
    int32_t start;     // its command stream in EventQueue::bytes, ended by 0xFD
    int32_t length;    // bytes, the end byte included
    int32_t reset;     // non-zero: the stream ends with the engine reset 0xFF
    int32_t midi;      // non-zero: raw MIDI's channel messages, each with its status byte
};

struct EventQueue {
    QueuedEvent events[maxQueuedEvents];   // in frame order; equal frames in the order sent
    int32_t count;
    uint8_t bytes[maxQueuedBytes];
    int32_t used;                          // bytes of bytes[] taken
    uint8_t spare[maxQueuedBytes];         // where the bytes are compacted to
    uint8_t midiStatus;                    // running status of the raw MIDI, 0 = none
    const char* problem;                   // why the last message was refused

    void clear();
    // Raw MIDI (channel messages with running status; system and real-time bytes skipped),
    // all at one frame. Nothing is queued when a message is refused.
    QueueResult pushMidi(uint64_t frame, const uint8_t* midi, int64_t size);
    // The engine's command stream (first byte a status, optional trailing 0xFD), at one frame;
    // split after every reset so the caller can act on it.
    QueueResult pushCommands(uint64_t frame, const uint8_t* commands, int64_t size);
    // Removes the first count events and packs the bytes of the rest together.
    void drop(int32_t first);

private:
    QueueResult push(uint64_t frame, const uint8_t* commands, int32_t length, int32_t reset, int32_t midi);
};

static_assert(std::is_trivially_copyable_v<EventQueue>);
