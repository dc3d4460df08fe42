// A sound device in memory for the output's tests.
#include "tests/support/fake_sound_device.h"

#include <cstring>

namespace {

// The device and its buffers keep no state of their own: they all read and write this one object,
// which tests reach through fakeSoundDevice(). createFakeSoundDevice() makes the device, the
// device makes the primary buffer or the ring, and each deletes itself in release(). The state
// outlives them and creation does not clear it, so a test calls reset() first to start from known
// settings.
FakeSoundDevice fake;

class FakePrimary final : public SoundBuffer {
public:
    DeviceResult setFormat(const WaveFormat&) override { return deviceOk; }
    DeviceResult lock(uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*, uint32_t) override {
        return deviceFailed;
    }
    DeviceResult unlock(void*, uint32_t, void*, uint32_t) override { return deviceFailed; }
    DeviceResult play(uint32_t) override { return deviceFailed; }
    DeviceResult getCurrentPosition(uint32_t*) override { return deviceFailed; }
    DeviceResult restore() override { return deviceOk; }
    uint32_t underruns() override { return 0; }
    void release() override {
        fake.events.push_back("release primary");
        delete this;
    }
};

class FakeRing final : public SoundBuffer {
public:
    DeviceResult setFormat(const WaveFormat&) override { return deviceFailed; }
    DeviceResult lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
                      uint32_t* bytes2, uint32_t flags) override {
        // This flag overrides the caller's offset and size, so the event below records the whole
        // ring.
        if ((flags & lockEntireBuffer) != 0) {
            offset = 0;
            bytes = sizeof(fake.ring);
        }
        // Recorded before the failure checks, so refused and lost locks show up in events too.
        fake.events.push_back("lock " + std::to_string(offset) + " " + std::to_string(bytes));
        if (fake.failing == FakeSoundDevice::Step::lock) return deviceFailed;
        // With lostLocks at 2, two locks report a lost ring and the third succeeds; restore() does
        // not clear the count.
        if (fake.lostLocks > 0) {
            --fake.lostLocks;
            return deviceBufferLost;
        }
        // A lock past the end wraps to the start: in a ring of 1000 bytes, offset 900 and 300
        // bytes give 100 bytes at 900, then 200 at 0. The offset must lie within the ring, since
        // the subtraction is unsigned.
        uint32_t first = bytes <= sizeof(fake.ring) - offset ? bytes : uint32_t(sizeof(fake.ring)) - offset;
        *region1 = fake.ring + offset;
        *bytes1 = first;
        *region2 = first < bytes ? fake.ring : nullptr;
        *bytes2 = bytes - first;
        return deviceOk;
    }
    DeviceResult unlock(void*, uint32_t, void*, uint32_t) override {
        fake.events.push_back("unlock");
        return fake.failing == FakeSoundDevice::Step::unlock ? deviceFailed : deviceOk;
    }
    DeviceResult play(uint32_t flags) override {
        // Starting the ring without looping counts as a failure, and playing then stays as it was.
        if (fake.failing == FakeSoundDevice::Step::play || flags != playLooping) return deviceFailed;
        fake.playing = true;
        return deviceOk;
    }
    DeviceResult getCurrentPosition(uint32_t* playCursor) override {
        // A lost read leaves the caller's cursor variable unwritten.
        if (fake.lostPositions > 0) {
            --fake.lostPositions;
            return deviceBufferLost;
        }
        *playCursor = fake.playCursor;
        return deviceOk;
    }
    DeviceResult restore() override {
        ++fake.restores;
        fake.events.push_back("restore");
        // The cursor moves even when restoreFails makes this call report a lost ring.
        if (fake.cursorAfterRestore >= 0) fake.playCursor = uint32_t(fake.cursorAfterRestore);
        return fake.restoreFails ? deviceBufferLost : deviceOk;
    }
    uint32_t underruns() override { return fake.underruns; }
    void release() override {
        fake.events.push_back("release ring");
        delete this;
    }
};

class FakeDevice final : public SoundDevice {
public:
    DeviceResult setCooperativeLevel(void*, uint32_t level) override {
        if (fake.failing == FakeSoundDevice::Step::cooperativeLevel || level != cooperativePriority)
            return deviceFailed;
        return deviceOk;
    }
    DeviceResult createSoundBuffer(const BufferDescription& description, SoundBuffer** buffer) override {
        if ((description.flags & bufferPrimary) != 0) {
            if (fake.failing == FakeSoundDevice::Step::primary) return deviceFailed;
            *buffer = new FakePrimary;
            return deviceOk;
        }
        if (fake.failing == FakeSoundDevice::Step::ring || description.format == nullptr ||
            description.bufferBytes != sizeof(fake.ring))
            return deviceFailed;
        // Copied by value, so a test can check the format after the caller's description is gone.
        fake.ringFormat = *description.format;
        fake.ringFlags = description.flags;
        *buffer = new FakeRing;
        return deviceOk;
    }
    void release() override {
        fake.events.push_back("release device");
        delete this;
    }
};

} // namespace

void FakeSoundDevice::reset() {
    // The pattern makes untouched bytes stand out: sample() reads them as -21846.
    std::memset(ring, 0xAA, sizeof(ring));
    playCursor = 0;
    failing = Step::none;
    lostPositions = 0;
    lostLocks = 0;
    restoreFails = false;
    // Zero would be a real cursor position, so a negative value means no move.
    cursorAfterRestore = -1;
    restores = 0;
    underruns = 0;
    ringFormat = WaveFormat{};
    ringFlags = 0;
    playing = false;
    events.clear();
}

int16_t FakeSoundDevice::sample(uint32_t byteOffset) const {
    // Low byte first: bytes 0x34, 0x12 give 0x1234, and 0xFF, 0xFF give -1.
    return int16_t(uint16_t(ring[byteOffset] | (ring[byteOffset + 1] << 8)));
}

FakeSoundDevice& fakeSoundDevice() { return fake; }

DeviceResult createFakeSoundDevice(SoundDevice** device) {
    if (fake.failing == FakeSoundDevice::Step::create) return deviceFailed;
    *device = new FakeDevice;
    return deviceOk;
}
