// The device layer on Linux: SDL2 audio (44,100 Hz, signed 16-bit, stereo) playing a looping
// ring. SDL's device callback copies out of the ring at the play cursor and advances it, so
// the cursor moves exactly as the device consumes; a removed device shows as a lost ring.
// Without any device the layer plays on SDL's timer-paced silent driver instead, so the song
// still advances in time, and says why. SDL is set up by the thread that opens the output;
// from then on only the output thread calls it, until close.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "output/sound_device.h"
#include "output/sound_device_choice.h"

namespace {

// Per device callback: the cursor's step, about 46 ms for the piece's ring. The output thread
// renders a whole step in one pass, and large passes cost it least (a pass starts with cold
// caches); the step stays well below a quarter of the piece's ring, where position takes the
// thread for one that has fallen behind.
constexpr uint32_t maxDeviceFrames = 2048;
constexpr uint32_t minDeviceFrames = 128;

// Frames per device callback for a ring: the largest power of two up to maxDeviceFrames that
// divides the ring and is at most a quarter of it, so a short ring is read in short steps;
// 0 when there is none.
uint32_t deviceFramesFor(uint32_t ringBytes) {
    uint32_t frames = ringBytes / 4;
    for (uint32_t step = maxDeviceFrames; step >= minDeviceFrames; step /= 2)
        if (frames % step == 0 && step * 4 <= frames) return step;
    return 0;
}
constexpr Uint64 reopenIntervalMilliseconds = 500;

char silentReason[256];   // empty while the sound goes to a device
std::string chosenDevice;  // "" = the default device; set before the output opens

// The libraries under SDL report every failed probe on standard error (ALSA's configuration,
// the sound servers' clients), several lines for one missing device. SDL keeps the reason
// that matters; the rest is dropped while SDL looks for a device.
class QuietErrors {
public:
    QuietErrors() {
        std::fflush(stderr);
        saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietErrors() {
        std::fflush(stderr);
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    int saved;
};

// Starts SDL's audio again on its silent driver, which consumes at a sound card's pace.
bool playSilently(const char* reason, bool audioStarted) {
    std::snprintf(silentReason, sizeof silentReason, "%s", reason != nullptr && *reason != 0 ? reason : "unknown");
    if (audioStarted) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

class SdlPrimaryBuffer final : public SoundBuffer {
public:
    // SDL mixes on its own; the primary buffer only has to accept its format.
    DeviceResult setFormat(const WaveFormat&) override { return deviceOk; }
    DeviceResult lock(uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*, uint32_t) override {
        return deviceFailed;
    }
    DeviceResult unlock(void*, uint32_t, void*, uint32_t) override { return deviceFailed; }
    DeviceResult play(uint32_t) override { return deviceFailed; }
    DeviceResult getCurrentPosition(uint32_t*) override { return deviceFailed; }
    DeviceResult restore() override { return deviceOk; }
    uint32_t underruns() override { return 0; }
    void release() override { delete this; }
};

class SdlRingBuffer final : public SoundBuffer {
public:
    explicit SdlRingBuffer(uint32_t bytes) : size(bytes), deviceFrames(deviceFramesFor(bytes)) {}

    bool openDevice() {
        SDL_AudioSpec wanted{};
        wanted.freq = songSampleRate;
        wanted.format = AUDIO_S16LSB;
        wanted.channels = 2;
        wanted.samples = Uint16(deviceFrames);
        wanted.callback = feed;
        wanted.userdata = this;
        // No changes allowed: SDL converts if the hardware differs, the ring keeps its format.
        SDL_AudioSpec obtained{};
        QuietErrors quiet;
        device = SDL_OpenAudioDevice(chosenDevice.empty() ? nullptr : chosenDevice.c_str(), 0, &wanted, &obtained, 0);
        return device != 0;
    }

    DeviceResult setFormat(const WaveFormat&) override { return deviceFailed; }

    DeviceResult lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
                      uint32_t* bytes2, uint32_t flags) override {
        // Writes go to a staging copy that unlock commits under SDL's device lock, so the
        // device callback never reads bytes while they are being written.
        if ((flags & lockEntireBuffer) != 0) {
            offset = 0;
            bytes = size;
        }
        if (offset >= size || bytes == 0 || bytes > size) return deviceFailed;
        uint32_t first = bytes <= size - offset ? bytes : size - offset;
        *region1 = staging + offset;
        *bytes1 = first;
        if (region2 != nullptr && bytes2 != nullptr) {
            *region2 = first < bytes ? staging : nullptr;
            *bytes2 = bytes - first;
        } else if (first < bytes) {
            return deviceFailed;
        }
        return device == 0 ? deviceBufferLost : deviceOk;
    }

    DeviceResult unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) override {
        if (device != 0) SDL_LockAudioDevice(device);
        commit(region1, bytes1);
        commit(region2, bytes2);
        starved = false;
        if (device != 0) SDL_UnlockAudioDevice(device);
        return deviceOk;
    }

    DeviceResult play(uint32_t) override {
        if (lost()) return deviceBufferLost;
        playing = true;
        SDL_PauseAudioDevice(device, 0);
        return deviceOk;
    }

    DeviceResult getCurrentPosition(uint32_t* playCursor) override {
        if (lost()) return deviceBufferLost;
        *playCursor = cursor.load(std::memory_order_acquire);
        return deviceOk;
    }

    DeviceResult restore() override {
        if (!lost()) return deviceOk;
        if (device != 0) SDL_CloseAudioDevice(device);
        device = 0;
        // While no device can be had, the output thread asks every pass; reopening is
        // tried only now and then, since each try may reach out to a sound server.
        Uint64 now = SDL_GetTicks64();
        if (now - lastReopen < reopenIntervalMilliseconds) return deviceBufferLost;
        lastReopen = now;
        if (!openDevice()) return deviceBufferLost;
        if (playing) SDL_PauseAudioDevice(device, 0);
        return deviceOk;
    }

    void release() override {
        if (device != 0) SDL_CloseAudioDevice(device);
        delete this;
    }

    uint32_t underruns() override { return underrunCount.load(std::memory_order_relaxed); }

private:
    bool lost() const { return device == 0 || SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED; }

    void commit(void* region, uint32_t bytes) {
        if (region == nullptr || bytes == 0) return;
        uint32_t offset = uint32_t(static_cast<uint8_t*>(region) - staging);
        if (offset >= size || bytes > size - offset) return;
        std::memcpy(ring + offset, staging + offset, bytes);
        written += bytes;
    }

    // Runs on SDL's audio thread with the device lock held.
    static void SDLCALL feed(void* context, Uint8* out, int length) {
        SdlRingBuffer* self = static_cast<SdlRingBuffer*>(context);
        uint32_t at = self->cursor.load(std::memory_order_relaxed);
        uint32_t left = uint32_t(length);
        // The output writes each range again once it has been played: a range played a
        // second time without that is sound from the previous lap.
        uint64_t end = self->fed + left;
        if (end > self->written) {
            if (!self->starved) self->underrunCount.fetch_add(1, std::memory_order_relaxed);
            self->starved = true;
            while (self->written < end) self->written += self->size;
        }
        self->fed = end;
        while (left > 0) {
            uint32_t piece = self->size - at < left ? self->size - at : left;
            std::memcpy(out, self->ring + at, piece);
            out += piece;
            left -= piece;
            at = (at + piece) % self->size;
        }
        self->cursor.store(at, std::memory_order_release);
    }

    uint32_t size;                    // bytes, a multiple of the device's callback length
    uint32_t deviceFrames;            // frames per device callback
    SDL_AudioDeviceID device = 0;     // 0: not open, the ring is lost
    bool playing = false;
    Uint64 lastReopen = 0;            // SDL ticks (ms) of the last reopening tried
    std::atomic<uint32_t> cursor{0};  // bytes, where the device reads next
    // Under the device lock: bytes written into the ring since open (the replayed laps of an
    // underrun included) and bytes the device has taken, so a range taken beyond the written
    // ones is sound the output did not provide in time.
    uint64_t written = 0;
    uint64_t fed = 0;
    bool starved = false;             // since the last underrun, nothing has been written
    std::atomic<uint32_t> underrunCount{0};
    uint8_t ring[ringBytes] = {};
    uint8_t staging[ringBytes] = {};
};

class SdlSoundDevice final : public SoundDevice {
public:
    DeviceResult setCooperativeLevel(void*, uint32_t) override { return deviceOk; }

    DeviceResult createSoundBuffer(const BufferDescription& description, SoundBuffer** buffer) override {
        if ((description.flags & bufferPrimary) != 0) {
            SdlPrimaryBuffer* primary = new (std::nothrow) SdlPrimaryBuffer;
            if (primary == nullptr) return deviceFailed;
            *buffer = primary;
            return deviceOk;
        }
        const WaveFormat* format = description.format;
        if (format == nullptr || format->formatTag != 1 || format->channels != 2 ||
            format->samplesPerSecond != uint32_t(songSampleRate) || format->bitsPerSample != 16 ||
            description.bufferBytes == 0 || description.bufferBytes > ringBytes ||
            deviceFramesFor(description.bufferBytes) == 0)
            return deviceFailed;
        SdlRingBuffer* ring = new (std::nothrow) SdlRingBuffer(description.bufferBytes);
        if (ring == nullptr) return deviceFailed;
        if (!ring->openDevice() && (silentReason[0] != 0 || !playSilently(SDL_GetError(), true) ||
                                    !ring->openDevice())) {
            ring->release();
            return deviceFailed;
        }
        *buffer = ring;
        return deviceOk;
    }

    void release() override {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (silentReason[0] != 0) SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        silentReason[0] = 0;
        delete this;
    }
};

} // namespace

bool soundDeviceNames(std::vector<std::string>& names, std::string& error) {
    names.clear();
    QuietErrors quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return false;
    }
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.push_back(name);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return true;
}

void chooseSoundDevice(const std::string& name) { chosenDevice = name; }

const char* silentDeviceReason() { return silentReason[0] != 0 ? silentReason : nullptr; }

DeviceResult createSoundDevice(SoundDevice** device) {
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Canto");
    silentReason[0] = 0;
    bool started;
    {
        QuietErrors quiet;
        started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    if (!started && !playSilently(SDL_GetError(), false)) return deviceFailed;
    SdlSoundDevice* created = new (std::nothrow) SdlSoundDevice;
    if (created == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return deviceFailed;
    }
    *device = created;
    return deviceOk;
}
