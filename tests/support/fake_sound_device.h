// A sound device in memory for the output's tests: the play cursor is set by hand, chosen
// operations fail or report a lost ring, and every lock and release is recorded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "output/sound_device.h"

struct FakeSoundDevice {
    enum class Step { none, create, cooperativeLevel, primary, ring, lock, unlock, play };

    uint8_t ring[ringBytes];
    uint32_t playCursor;            // bytes, what getCurrentPosition reports
    Step failing;                   // this operation fails (once reached)
    int32_t lostPositions;          // the next so many position reads report a lost ring
    int32_t lostLocks;              // the next so many locks report a lost ring
    bool restoreFails;
    int64_t cursorAfterRestore;     // when not negative, restore moves the cursor here
    int32_t restores;
    WaveFormat ringFormat;          // as created
    uint32_t ringFlags;
    bool playing;
    std::vector<std::string> events;   // "lock OFFSET BYTES", "unlock", "release ring", ...

    void reset();                      // a working device, cursor 0, ring filled with 0xAA
    int16_t sample(uint32_t byteOffset) const;
};

FakeSoundDevice& fakeSoundDevice();
DeviceResult createFakeSoundDevice(SoundDevice** device);
