// The sustain pedal (controller 64), which the engine does not take (its controllers are 1-7),
// for live MIDI input, the LV2 plugin and the import: while a channel's pedal is down its
// note-offs wait, and releasing the pedal ends the notes whose keys are up by then. A key
// struck again while its note waits ends that note first. Reset All Controllers (121)
// releases the pedal as well; All Notes Off and All Sound Off (123, 120) pass on, and the
// notes waiting on the pedal go with them.
#pragma once
#include <array>
#include <bitset>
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

    std::array<bool, 16> down_{};
    std::array<std::bitset<128>, 16> waiting_{};   // per channel, the notes whose offs wait
};

template <class Emit>
void SustainPedals::release(int32_t channel, Emit& emit) {
    std::bitset<128>& waiting = waiting_[size_t(channel)];
    for (int32_t note = 0; note < 128 && waiting.any(); ++note)
        if (waiting.test(size_t(note))) {
            waiting.reset(size_t(note));
            emit(uint8_t(0x90 | channel), uint8_t(note), uint8_t(0));
        }
    down_[size_t(channel)] = false;
}

template <class Emit>
void SustainPedals::take(const uint8_t* message, Emit&& emit) {
    const uint8_t kind = message[0] & 0xF0;
    const int32_t channel = message[0] & 0x0F;
    const uint8_t data1 = message[1] & 0x7F, data2 = message[2] & 0x7F;
    std::bitset<128>& waiting = waiting_[size_t(channel)];
    const bool noteOff = kind == 0x80 || (kind == 0x90 && data2 == 0);
    if (noteOff && down_[size_t(channel)]) {
        waiting.set(data1);
        return;
    }
    if (kind == 0x90 && !noteOff && waiting.test(data1)) {
        waiting.reset(data1);
        emit(uint8_t(0x90 | channel), data1, uint8_t(0));
    }
    if (kind == 0xB0 && data1 == 64) {
        if (data2 >= 64) down_[size_t(channel)] = true;
        else release(channel, emit);
        return;
    }
    if (kind == 0xB0 && data1 == 121) release(channel, emit);
    if (kind == 0xB0 && (data1 == 120 || data1 == 123)) waiting.reset();
    if (noteOff) {
        emit(uint8_t(0x90 | channel), data1, uint8_t(0));
        return;
    }
    emit(message[0], message[1], message[2]);
}
