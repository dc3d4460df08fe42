// The sound device layer under SoundOutput: a device object, a primary buffer and one looping
// ring buffer, with the operations and result codes the output needs and nothing more.
#pragma once
#include <cstdint>

#include "synth/modules/dsp.h"

// The looping ring: 16,384 stereo frames of 16-bit PCM at songSampleRate, about 371.5 ms.
inline constexpr uint32_t ringBytes = 65536;
inline constexpr uint32_t bytesPerFrame = 4;
inline constexpr int32_t ringFrames = int32_t(ringBytes / bytesPerFrame);
// The shortest ring a client may ask for instead (canto-tool play): 512 frames, about 11.6 ms.
inline constexpr uint32_t minRingBytes = 2048;

// Result of a device operation: negative is a failure, like the platform's HRESULT.
using DeviceResult = int32_t;
inline constexpr DeviceResult deviceOk = 0;
inline constexpr DeviceResult deviceFailed = int32_t(0x80004005);
inline constexpr DeviceResult deviceBufferLost = int32_t(0x88780096);   // the ring must be restored
inline constexpr bool deviceSucceeded(DeviceResult result) { return result >= 0; }

inline constexpr uint32_t cooperativePriority = 2;     // may set the primary buffer's format
inline constexpr uint32_t bufferPrimary = 0x1;         // the device's own mixing buffer
inline constexpr uint32_t bufferRingFlags = 0x18000;   // exact play cursor, plays when unfocused
inline constexpr uint32_t lockEntireBuffer = 2;        // lock ignores offset and length
inline constexpr uint32_t playLooping = 1;

// PCM format record, laid out byte for byte like the platform's 18-byte wave format.
#pragma pack(push, 1)
struct WaveFormat {
    uint16_t formatTag;        // 1: PCM
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;       // bytes per frame
    uint16_t bitsPerSample;
    uint16_t extraSize;        // 0: no extra bytes follow
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

struct BufferDescription {
    uint32_t size;             // bytes of this record as the platform counts it (20)
    uint32_t flags;            // bufferPrimary or bufferRingFlags
    uint32_t bufferBytes;      // 0 for the primary buffer
    uint32_t reserved;
    const WaveFormat* format;  // none for the primary buffer
};

class SoundBuffer {
public:
    virtual DeviceResult setFormat(const WaveFormat& format) = 0;
    // Writable regions for bytes bytes from offset (the whole buffer with lockEntireBuffer).
    // The second region is set when the range wraps past the end; otherwise it is null.
    virtual DeviceResult lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
                              void** region2, uint32_t* bytes2, uint32_t flags) = 0;
    // Commits what was written into the regions lock returned.
    virtual DeviceResult unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) = 0;
    virtual DeviceResult play(uint32_t flags) = 0;
    // Play cursor in bytes, 0 .. size - 1; left untouched when the call fails.
    virtual DeviceResult getCurrentPosition(uint32_t* playCursor) = 0;
    virtual DeviceResult restore() = 0;
    // Times the device ran dry: it had to play bytes that had not been written since it last
    // played them, each time counted once until the next write. 0 where the layer cannot tell.
    virtual uint32_t underruns() = 0;
    virtual void release() = 0;

protected:
    ~SoundBuffer() = default;
};

class SoundDevice {
public:
    virtual DeviceResult setCooperativeLevel(void* window, uint32_t level) = 0;
    virtual DeviceResult createSoundBuffer(const BufferDescription& description, SoundBuffer** buffer) = 0;
    virtual void release() = 0;

protected:
    ~SoundDevice() = default;
};

// Opens the default device of this platform's layer.
DeviceResult createSoundDevice(SoundDevice** device);
// Why the default device could not be had, while the layer plays on a silent stand-in that
// keeps the pace of a sound card; null when the sound goes to a device.
const char* silentDeviceReason();
using SoundDeviceFactory = DeviceResult (*)(SoundDevice** device);
