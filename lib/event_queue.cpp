// Host event queue: raw MIDI and command streams checked, translated and kept in frame order.
#include "lib/event_queue.h"

#include <cstring>

namespace {

// Data bytes of a system common message (0xF1 .. 0xF6); 0xF0 runs to 0xF7 instead.
int32_t systemDataBytes(uint8_t status) {
    switch (status) {
    case 0xF1: case 0xF3: return 1;
    case 0xF2: return 2;
    default: return 0;
    }
}

} // namespace

// Stale records and bytes stay in place, since count and used alone bound what is valid. With the
// running status gone, the next raw MIDI channel message needs its own status byte.
void EventQueue::clear() {
    count = 0;
    used = 0;
    midiStatus = 0;
    problem = nullptr;
}

// Bytes are appended in the order of arrival and only the event records are sorted, so start need
// not rise from one event to the next. A full queue is left unchanged.
QueueResult EventQueue::push(uint64_t frame, const uint8_t* commands, int32_t length, int32_t reset,
                             int32_t midi) {
    if (count == maxQueuedEvents || used + length > maxQueuedBytes) {
        problem = "too many events wait for the next render";
        return QueueResult::full;
    }
    // The strict comparison puts a new event behind those already at its frame: with frames 10,
    // 20, 20 queued, another 20 goes in at index 3 and a 15 at index 1.
    int32_t at = count;
    while (at > 0 && events[at - 1].frame > frame) --at;
    std::memmove(events + at + 1, events + at, sizeof(QueuedEvent) * size_t(count - at));
    events[at] = QueuedEvent{frame, used, length, reset, midi};
    std::memcpy(bytes + used, commands, size_t(length));
    used += length;
    ++count;
    return QueueResult::ok;
}

// The whole input is translated into a local stream before anything is queued, and the running
// status is stored only on success. After a refusal the queue and midiStatus are as before the
// call.
QueueResult EventQueue::pushMidi(uint64_t frame, const uint8_t* midi, int64_t size) {
    uint8_t stream[maxQueuedBytes];
    int32_t length = 0;
    uint8_t status = midiStatus;
    int64_t i = 0;
    auto refuse = [this](const char* why) {
        problem = why;
        return QueueResult::badMessage;
    };
    while (i < size) {
        uint8_t byte = midi[i];
        // Skipped without touching status, so running status survives it.
        if (byte >= 0xF8) {   // real time, anywhere
            ++i;
            continue;
        }
        if (byte == 0xF0) {   // system exclusive, up to its end byte
            status = 0;
            while (++i < size && midi[i] != 0xF7) {}
            if (i == size) return refuse("system exclusive message without its end byte 0xF7");
            ++i;
            continue;
        }
        if (byte >= 0xF1) {   // system common ends running status
            status = 0;
            int32_t data = systemDataBytes(byte);
            ++i;
            for (int32_t k = 0; k < data; ++k, ++i)
                if (i >= size || midi[i] >= 0x80) return refuse("system common message cut short");
            continue;
        }
        if (byte & 0x80) {
            status = byte;
            ++i;
        } else if (status == 0) {
            return refuse("data byte without a status byte");
        }
        int32_t data = channelDataBytes(status);
        // Running status is written out in full: 90 3C 40 3E 40 becomes 90 3C 40 90 3E 40.
        uint8_t message[3] = {status, 0, 0};
        for (int32_t k = 0; k < data; ++k) {
            while (i < size && midi[i] >= 0xF8) ++i;   // real time between data bytes
            if (i >= size || midi[i] >= 0x80) return refuse("MIDI message cut short");
            message[1 + k] = midi[i++];
        }
        // The last 1 keeps room for the 0xFD appended after the loop.
        if (length + 1 + data + 1 > maxQueuedBytes) {
            problem = "too many events wait for the next render";
            return QueueResult::full;
        }
        std::memcpy(stream + length, message, size_t(1 + data));
        length += 1 + data;
    }
    // Input with no channel message takes no event slot, yet a system message in it must still end
    // the running status.
    if (length == 0) {
        midiStatus = status;
        return QueueResult::ok;
    }
    stream[length++] = 0xFD;
    QueueResult result = push(frame, stream, length, 0, 1);
    if (result == QueueResult::ok) midiStatus = status;
    return result;
}

// Running status starts empty on each call, unlike in pushMidi, so nothing carries over between
// streams.
QueueResult EventQueue::pushCommands(uint64_t frame, const uint8_t* commands, int64_t size) {
    auto refuse = [this](const char* why) {
        problem = why;
        return QueueResult::badMessage;
    };
    // Taken off here because each piece gets its own end byte when it is queued.
    if (size > 0 && commands[size - 1] == 0xFD) --size;
    // Checked in full first, so that a refused stream queues nothing. The reader takes data
    // bytes as they are, so they are counted, not tested; a reset clears the running status
    // and ends a piece of the stream.
    constexpr int32_t maxPieces = 64;
    int64_t pieceEnds[maxPieces];
    bool pieceResets[maxPieces];
    int32_t pieces = 0;
    uint8_t status = 0;
    for (int64_t i = 0; i < size;) {
        uint8_t byte = commands[i];
        if (byte & 0x80) {
            if (byte == 0xFD) return refuse("bytes after the end byte 0xFD");
            status = byte == 0xFF ? 0 : byte;
            ++i;
            if (byte == 0xFF) {
                if (pieces == maxPieces) return refuse("too many resets in one command stream");
                pieceResets[pieces] = true;
                // i is already past the reset, so the end is exclusive and the piece includes its
                // 0xFF.
                pieceEnds[pieces++] = i;
            }
            if (byte >= 0xF0) continue;
        } else if (status == 0) {
            return refuse(i == 0 ? "a command stream starts with a status byte" : "data byte without a status byte");
        } else if (status >= 0xF0) {
            ++i;   // skipped on its own after a system byte
            continue;
        }
        // i stands on the first data byte here, whether a status byte was just read or running
        // status applies.
        int32_t data = channelDataBytes(status);
        if (i + data > size) return refuse("command cut short");
        i += data;
    }
    // What follows the last reset becomes a piece of its own: 90 3C 40 FF 90 3E 40 gives ends 4
    // (reset) and 7 (none). An empty stream gives no pieces and returns ok.
    if (pieces == 0 || pieceEnds[pieces - 1] != size) {
        if (pieces == maxPieces) return refuse("too many resets in one command stream");
        if (size > 0) {
            pieceResets[pieces] = false;
            pieceEnds[pieces++] = size;
        }
    }
    // Room is checked for all pieces at once, with one end byte for each. The pushes below
    // therefore cannot find the queue full, and their results need no check.
    if (count + pieces > maxQueuedEvents || used + size + pieces > maxQueuedBytes) {
        problem = "too many events wait for the next render";
        return QueueResult::full;
    }
    uint8_t piece[maxQueuedBytes];
    int64_t from = 0;
    for (int32_t k = 0; k < pieces; ++k) {
        int32_t length = int32_t(pieceEnds[k] - from);
        std::memcpy(piece, commands + from, size_t(length));
        piece[length] = 0xFD;
        push(frame, piece, length + 1, pieceResets[k], 0);
        from = pieceEnds[k];
    }
    return QueueResult::ok;
}

// first must not exceed count; zero or less does nothing.
void EventQueue::drop(int32_t first) {
    if (first <= 0) return;
    count -= first;
    std::memmove(events, events + first, sizeof(QueuedEvent) * size_t(count));
    int32_t packed = 0;
    // Streams are gathered in frame order but lie in arrival order, so packing within bytes could
    // overwrite one not yet copied. If the first event starts at 4 and the second at 0, moving the
    // first to 0 would destroy the second.
    for (int32_t k = 0; k < count; ++k) {
        std::memcpy(spare + packed, bytes + events[k].start, size_t(events[k].length));
        events[k].start = packed;
        packed += events[k].length;
    }
    std::memcpy(bytes, spare, size_t(packed));
    used = packed;
}
