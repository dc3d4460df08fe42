// The event sequencer: list cursors over a SongImage, one tick at a time into a command
// writer. Shared by the player (a fixed buffer) and the image check (a byte counter).
#pragma once
#include <cstdint>

#include "player/song_image.h"

// A read position in one planar event list.
struct ListCursor {
    const uint8_t* position;   // current event's byte in plane 0
    uint32_t count;            // events in the list, the distance between planes
    uint32_t consumed;         // events taken
    uint32_t nextTime;         // ticks, time of the current event
    uint8_t last[2];           // running values (note and velocity, or the two bend bytes)

    bool pending() const { return consumed < count; }
    uint32_t delta() const { return readTimeDelta(position, count); }
};

// The lists of one channel in the order a tick visits them.
enum ListSlot : int32_t { programSlot = 0, firstControllerSlot = 1, pitchBendSlot = 8, noteSlot = 9, slotCount = 10 };

constexpr uint32_t noTime = 0xFFFFFFFF;
constexpr int32_t commandBufferSize = 4096;

struct Sequencer {
    const SongImage* image;
    uint32_t currentTime;     // ticks, time of the most recent tick
    uint32_t nextDueTime;     // ticks, earliest pending event; noTime = none
    uint32_t tempoIndex;      // next tempo record to apply
    uint32_t tempoNextTime;   // ticks, its time
    uint32_t tickNumerator;   // microseconds per beat * tickNumeratorScale (32-bit product)
    ListCursor cursors[16][slotCount];

    void reset(const SongImage& song);

    // Writes every event due at nextDueTime and the end byte 0xFD. Writer: room(bytes, event)
    // tells whether bytes more fit before the end byte, put(byte) appends. When an event does
    // not fit, it and everything after it stay due at the same time for the next tick.
    template <class Writer>
    void tick(Writer& out);

    // Plane 0 byte of an event or tempo record due at nextDueTime, for messages.
    const uint8_t* dueEvent() const;
};

// Samples from one tick to the next: ticks * tickNumerator / tickDenominator, rounded down,
// with the remainder (units of 1 / tickDenominator sample) carried. May exceed 32 bits.
inline uint64_t tickInterval(uint32_t ticks, uint32_t tickNumerator, uint32_t tickDenominator,
                             uint32_t& tickRemainder) {
    uint64_t product = uint64_t(ticks) * tickNumerator;
    uint64_t samples = product / tickDenominator;
    // Summed in 64 bits: with a tickDenominator above 2^31 the two remainders overflow 32 bits.
    uint64_t remainder = uint64_t(tickRemainder) + product % tickDenominator;
    if (remainder >= tickDenominator) {
        remainder -= tickDenominator;
        samples += 1;
    }
    tickRemainder = uint32_t(remainder);
    return samples;
}

// The transport's pacing at an output rate. At songSampleRate (sampleRate 0 stands for it)
// the ticks come at tickInterval, as the songs are made; at another rate the same intervals
// are scaled by sampleRate / songSampleRate, every remainder carried, so that the song keeps
// its tempo and gains or loses no time however long it runs.
struct TickClock {
    int32_t sampleRate;       // Hz, 0 = songSampleRate
    uint32_t tickRemainder;   // units of 1 / tickDenominator frame at songSampleRate
    uint64_t rateRemainder;   // units of 1 / (tickDenominator x songSampleRate) frame at sampleRate

    int32_t rate() const { return sampleRate == 0 ? songSampleRate : sampleRate; }
    void restart() {
        tickRemainder = 0;
        rateRemainder = 0;
    }
    // Frames from one tick to the next, ticks apart. Exact while an interval stays below
    // 2^32 frames (27 hours), as it does in every checked image.
    uint64_t interval(uint32_t ticks, uint32_t tickNumerator, uint32_t tickDenominator) {
        if (rate() == songSampleRate) return tickInterval(ticks, tickNumerator, tickDenominator, tickRemainder);
        const uint64_t product = uint64_t(ticks) * tickNumerator;
        const uint64_t whole = product / tickDenominator;            // frames at songSampleRate
        const uint64_t part = product % tickDenominator;             // and 1 / tickDenominator parts
        const uint64_t scaled = whole * uint64_t(rate());            // 1 / songSampleRate frames
        const uint64_t unit = uint64_t(tickDenominator) * uint64_t(songSampleRate);
        const uint64_t carried = rateRemainder + scaled % uint64_t(songSampleRate) * tickDenominator +
                                 part * uint64_t(rate());
        rateRemainder = carried % unit;
        return scaled / uint64_t(songSampleRate) + carried / unit;
    }
};

template <class Writer>
void Sequencer::tick(Writer& out) {
    static constexpr uint8_t statusKinds[slotCount] = {0xC0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xE0, 0x90};
    static constexpr int32_t valuePlanes[slotCount] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 2};

    currentTime = nextDueTime;
    nextDueTime = noTime;
    int32_t runningStatus = -1;   // none

    if (tempoIndex < image->tempoCount) {
        if (tempoNextTime != currentTime) {
            nextDueTime = tempoNextTime;
        } else {
            tickNumerator = readTempoRecord(*image, tempoIndex).tempo * tickNumeratorScale;
            ++tempoIndex;
            if (tempoIndex < image->tempoCount) {
                tempoNextTime = currentTime + readTempoRecord(*image, tempoIndex).delta;
                nextDueTime = tempoNextTime;
            }
        }
    }

    bool full = false;
    for (int32_t c = 0; c < 16; ++c) {
        if (image->channels[c].notes.count == 0) continue;
        for (int32_t slot = 0; slot < slotCount; ++slot) {
            ListCursor& list = cursors[c][slot];
            while (!full && list.pending() && list.nextTime == currentTime) {
                uint8_t status = uint8_t(statusKinds[slot] + c);
                bool controller = slot >= firstControllerSlot && slot < pitchBendSlot;
                int32_t needed = (status != runningStatus) + (controller ? 2 : valuePlanes[slot]);
                if (!out.room(needed, list.position)) {
                    full = true;
                    break;
                }
                if (status != runningStatus) {
                    out.put(status);
                    runningStatus = status;
                }
                if (controller) out.put(uint8_t(slot));   // controller number 1..7
                for (int32_t v = 0; v < valuePlanes[slot]; ++v) {
                    list.last[v] = uint8_t(list.last[v] + list.position[(3 + v) * size_t(list.count)]);
                    out.put(list.last[v]);
                }
                ++list.consumed;
                ++list.position;
                if (list.pending()) list.nextTime = currentTime + list.delta();
                if (slot != noteSlot) break;   // one event per tick except for notes
            }
            if (list.pending() && list.nextTime < nextDueTime) nextDueTime = list.nextTime;
        }
    }
    out.put(0xFD);
}

static_assert(std::is_trivially_copyable_v<ListCursor> && std::is_trivially_copyable_v<Sequencer> &&
              std::is_trivially_copyable_v<TickClock>);
