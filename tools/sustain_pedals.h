// The sustain pedal (controller 64), which the engine does not take (its controllers are 1-7),
// for live MIDI input, the C library's host MIDI (and so the LV2 plugin's) and the import:
// while a channel's pedal is down its note-offs wait, and releasing the pedal ends the notes
// whose keys are up by then. A key struck again while its note waits ends that note first.
// Reset All Controllers (121) releases the pedal as well; All Notes Off and All Sound Off
// (123, 120) pass on, and the notes waiting on the pedal go with them. Plain words and no
// library calls, so the C library can hold one in its engine record (zeroed memory is a fresh
// one) without a C++ runtime.
#pragma once
#include <cstdint>

class SustainPedals {
public:
    static constexpr int32_t maxMessages = 129;   // that one message becomes

    // The messages (status, data1, data2, note-offs as velocity-0 note-ons) that one live
    // message (with note-offs as 0x8n or velocity 0) becomes, each passed to emit.
    template <class Emit>
    void take(const uint8_t* message, Emit&& emit);

private:
    template <class Emit>
    void release(int32_t channel, Emit& emit);
    bool waits(int32_t channel, int32_t note) const { return (waiting_[channel][note >> 6] >> (note & 63) & 1u) != 0; }
    void setWaiting(int32_t channel, int32_t note, bool on) {
        const uint64_t bit = uint64_t(1) << (note & 63);
        waiting_[channel][note >> 6] = on ? waiting_[channel][note >> 6] | bit : waiting_[channel][note >> 6] & ~bit;
    }

    bool down_[16] = {};
    uint64_t waiting_[16][2] = {};   // per channel, the notes whose offs wait (a bit per note)
};

template <class Emit>
void SustainPedals::release(int32_t channel, Emit& emit) {
    for (int32_t note = 0; note < 128 && (waiting_[channel][0] | waiting_[channel][1]) != 0; ++note)
        if (waits(channel, note)) {
            setWaiting(channel, note, false);
            emit(uint8_t(0x90 | channel), uint8_t(note), uint8_t(0));
        }
    down_[channel] = false;
}

template <class Emit>
void SustainPedals::take(const uint8_t* message, Emit&& emit) {
    const uint8_t kind = message[0] & 0xF0;
    const int32_t channel = message[0] & 0x0F;
    const uint8_t data1 = message[1] & 0x7F, data2 = message[2] & 0x7F;
    const bool noteOff = kind == 0x80 || (kind == 0x90 && data2 == 0);
    if (noteOff && down_[channel]) {
        setWaiting(channel, data1, true);
        return;
    }
    if (kind == 0x90 && !noteOff && waits(channel, data1)) {
        setWaiting(channel, data1, false);
        emit(uint8_t(0x90 | channel), data1, uint8_t(0));
    }
    if (kind == 0xB0 && data1 == 64) {
        if (data2 >= 64) down_[channel] = true;
        else release(channel, emit);
        return;
    }
    if (kind == 0xB0 && data1 == 121) release(channel, emit);
    if (kind == 0xB0 && (data1 == 120 || data1 == 123)) waiting_[channel][0] = waiting_[channel][1] = 0;
    if (noteOff) {
        emit(uint8_t(0x90 | channel), data1, uint8_t(0));
        return;
    }
    emit(message[0], message[1], message[2]);
}
