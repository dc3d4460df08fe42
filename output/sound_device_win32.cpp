// The sound device layer over DirectSound: the default device, its primary buffer and the
// looping ring, each wrapped as the output's SoundDevice / SoundBuffer. The wrappers live in
// static slots (no heap and no runtime start-up in the Windows program).
#include "output/sound_device.h"

#include <new>

#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

static_assert(sizeof(WaveFormat) == sizeof(WAVEFORMATEX), "the ring format is a WAVEFORMATEX");
static_assert(sizeof(BufferDescription) == sizeof(DSBUFFERDESC1), "a buffer description is 20 bytes");
static_assert(deviceBufferLost == DSERR_BUFFERLOST && cooperativePriority == DSSCL_PRIORITY);
static_assert(bufferPrimary == DSBCAPS_PRIMARYBUFFER && lockEntireBuffer == DSBLOCK_ENTIREBUFFER);
static_assert(bufferRingFlags == (DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS));
static_assert(playLooping == DSBPLAY_LOOPING);

namespace {

// A wrapper is built in its slot when the slot is taken: slots of wrappers built at start would
// hold their tables' addresses and cost the program a data section of its own.
template <typename Wrapper, int count>
struct Slots {
    Wrapper* used[count];   // null while the slot is free
    alignas(Wrapper) unsigned char storage[count][sizeof(Wrapper)];

    template <typename Object>
    Wrapper* take(Object* object) {
        for (int i = 0; i < count; ++i)
            if (used[i] == nullptr) return used[i] = ::new (static_cast<void*>(storage[i])) Wrapper(object);
        return nullptr;
    }
    bool full() const {
        for (Wrapper* slot : used)
            if (slot == nullptr) return false;
        return true;
    }
    void free(Wrapper* wrapper) {
        for (Wrapper*& slot : used)
            if (slot == wrapper) slot = nullptr;
    }
};

class DirectSoundBuffer final : public SoundBuffer {
public:
    explicit DirectSoundBuffer(IDirectSoundBuffer* created) : buffer(created) {}
    IDirectSoundBuffer* buffer;

    DeviceResult setFormat(const WaveFormat& format) override {
        return buffer->SetFormat(reinterpret_cast<const WAVEFORMATEX*>(&format));
    }

    DeviceResult lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
                      void** region2, uint32_t* bytes2, uint32_t flags) override {
        DWORD length1 = 0, length2 = 0;
        *region1 = nullptr;
        *region2 = nullptr;
        HRESULT result = buffer->Lock(offset, bytes, region1, &length1, region2, &length2, flags);
        *bytes1 = length1;
        *bytes2 = length2;
        return result;
    }

    DeviceResult unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) override {
        return buffer->Unlock(region1, bytes1, region2, bytes2);
    }

    DeviceResult play(uint32_t flags) override { return buffer->Play(0, 0, flags); }

    DeviceResult getCurrentPosition(uint32_t* playCursor) override {
        DWORD cursor = 0;
        HRESULT result = buffer->GetCurrentPosition(&cursor, nullptr);   // the write cursor is not needed
        if (SUCCEEDED(result)) *playCursor = cursor;
        return result;
    }

    DeviceResult restore() override { return buffer->Restore(); }
    uint32_t underruns() override { return 0; }   // DirectSound does not say

    void release() override;
};

class DirectSoundDevice final : public SoundDevice {
public:
    explicit DirectSoundDevice(IDirectSound* created) : device(created) {}
    IDirectSound* device;

    DeviceResult setCooperativeLevel(void* window, uint32_t level) override {
        return device->SetCooperativeLevel(static_cast<HWND>(window), level);
    }

    DeviceResult createSoundBuffer(const BufferDescription& description, SoundBuffer** buffer) override;

    void release() override;
};

// A primary buffer and a ring per device; a second set for an output that reopens while a
// thread it abandoned still holds the first.
constexpr int deviceSlots = 2;
Slots<DirectSoundDevice, deviceSlots> devices;
Slots<DirectSoundBuffer, 2 * deviceSlots> buffers;

void DirectSoundBuffer::release() {
    buffer->Release();
    buffers.free(this);
}

void DirectSoundDevice::release() {
    device->Release();
    devices.free(this);
}

DeviceResult DirectSoundDevice::createSoundBuffer(const BufferDescription& description,
                                                  SoundBuffer** buffer) {
    if (buffers.full()) return deviceFailed;
    IDirectSoundBuffer* created = nullptr;
    HRESULT result = device->CreateSoundBuffer(reinterpret_cast<const DSBUFFERDESC*>(&description),
                                               &created, nullptr);
    if (FAILED(result)) return result;
    *buffer = buffers.take(created);
    return deviceOk;
}

} // namespace

const char* silentDeviceReason() { return nullptr; }   // no device: no output at all

DeviceResult createSoundDevice(SoundDevice** device) {
    if (devices.full()) return deviceFailed;
    IDirectSound* created = nullptr;
    HRESULT result = DirectSoundCreate(nullptr, &created, nullptr);   // the default device
    if (FAILED(result)) return result;
    *device = devices.take(created);
    return deviceOk;
}
