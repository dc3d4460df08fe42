// Streaming sound output: the ring arithmetic, the output thread's pass and the float to
// 16-bit conversion, over the device layer in output/sound_device.h.
#include "output/sound_output.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "output/output_thread.h"
#include "output/sample_convert.h"
#include "output/sound_device.h"
#include "output/sound_output_testing.h"

namespace SoundOutput {
namespace {

constexpr int32_t scratchFrames = ringFrames;      // a whole ring
static_assert(maxRequestFrames == ringFrames - 8);   // the write position stays one chunk behind
constexpr uint32_t chunkMask = ~uint32_t(31);      // whole 8-frame units
constexpr uint32_t passWaitMilliseconds = 21;      // the longest wait; a short ring waits a quarter of itself
constexpr uint32_t closeWaitMilliseconds = 1000;
constexpr int32_t restoresPerPass = 8;             // a ring that stays lost waits for the next pass

struct OutputState {
    SoundDevice* device;
    SoundBuffer* primary;
    SoundBuffer* ring;
    RenderCallback callback;
    void* context;
    OutputThread::Thread* thread;
    OutputThread::Event* wakeEvent;
    OutputThread::Lock* outputLock;
    void* region1;             // lock results of the current pass
    uint32_t bytes1;
    void* region2;
    uint32_t bytes2;
    uint32_t ringLength;       // bytes: ringBytes for the piece, shorter for lower latency
    uint32_t passWait;         // milliseconds between passes at most
    uint32_t playCursor;       // bytes, 0 .. ringLength - 1, as last read by the thread
    uint32_t writePosition;    // bytes, 0 .. ringLength - 1: written up to here
    int32_t bytesRendered;     // bytes handed to the ring minus ringLength
    int32_t lastPosition;      // bytes, the last result of position
    uint32_t lastUnderruns;    // the last result of underruns
    WaveFormat format;
};
static_assert(std::is_trivially_copyable_v<OutputState>);

OutputState state;
float floatScratch[scratchFrames * 2];
// Everything here starts zeroed, so the Windows program carries no data section for it.
std::atomic<float> volumeScale{0.0f};   // outputScale x volume; read by the thread without the lock
std::atomic<int32_t> stopFlag{0};
std::atomic<bool> threadRunning{false};   // started and not yet ended
std::atomic<bool> running{false};            // open succeeded and close has not begun

// A thread that did not end within close's wait still uses the state, the device, the event
// and the lock. They stay allocated until it has ended; open reclaims them then.
bool abandoned = false;

SoundDeviceFactory deviceFactory = nullptr;   // null: the platform's device
bool threadDisabled = false;

void releaseObjects() {
    if (state.wakeEvent != nullptr) OutputThread::closeEvent(state.wakeEvent);
    if (state.outputLock != nullptr) OutputThread::deleteLock(state.outputLock);
    if (state.ring != nullptr) state.ring->release();
    if (state.primary != nullptr) state.primary->release();
    if (state.device != nullptr) state.device->release();
    state.wakeEvent = nullptr;
    state.outputLock = nullptr;
    state.ring = nullptr;
    state.primary = nullptr;
    state.device = nullptr;
}

// Bytes from one ring position forward to another (both below ringLength).
uint32_t ringDistance(uint32_t from, uint32_t to) {
    return to >= from ? to - from : to + state.ringLength - from;
}

void convertRegion(void* region, uint32_t samples, const float*& source, float scale) {
    convertSamples(source, region, samples, scale);
    source += samples;
}

// Reads the play cursor, restoring a lost ring; false when the ring stays lost this pass.
bool readCursor(int32_t& restoresLeft) {
    uint32_t cursor = state.playCursor;
    DeviceResult result = state.ring->getCurrentPosition(&cursor);
    while (result == deviceBufferLost) {
        if (restoresLeft-- <= 0 || !deviceSucceeded(state.ring->restore())) return false;
        cursor = state.playCursor;
        result = state.ring->getCurrentPosition(&cursor);
    }
    // Any other failure keeps the cursor last read, so the pass finds no new work.
    if (deviceSucceeded(result)) state.playCursor = cursor % state.ringLength;
    return true;
}

void pass() {
    state.region1 = nullptr;
    state.region2 = nullptr;
    state.bytes1 = 0;
    state.bytes2 = 0;
    OutputThread::enter(state.outputLock);
    int32_t restoresLeft = restoresPerPass;
    uint32_t bytes = 0;
    for (;;) {
        if (!readCursor(restoresLeft)) break;
        uint32_t target = state.playCursor & chunkMask;
        bytes = ringDistance(state.writePosition, target);
        if (bytes == 0) break;
        state.bytesRendered = int32_t(uint32_t(state.bytesRendered) + bytes);   // wraps after 2^31 bytes
        uint32_t from = state.writePosition;
        state.writePosition = target;
        DeviceResult result = state.ring->lock(from, bytes, &state.region1, &state.bytes1,
                                               &state.region2, &state.bytes2, 0);
        if (result == deviceBufferLost) {
            // The skipped range stays counted and unwritten; the pass starts over.
            state.region1 = nullptr;
            state.region2 = nullptr;
            bytes = 0;
            if (restoresLeft-- <= 0 || !deviceSucceeded(state.ring->restore())) break;
            continue;
        }
        if (!deviceSucceeded(result)) {
            state.region1 = nullptr;
            state.region2 = nullptr;
        }
        break;
    }
    if (bytes != 0) {
        int32_t frames = int32_t(bytes / bytesPerFrame);
        if (state.callback != nullptr) state.callback(state.context, floatScratch, frames);
        else std::memset(floatScratch, 0, sizeof(float) * 2 * size_t(frames));
        // Never more samples than were rendered, whatever lengths the layer reports.
        uint32_t samplesLeft = bytes / 2;
        uint32_t samples1 = state.region1 != nullptr ? state.bytes1 / 2 : 0;
        if (samples1 > samplesLeft) samples1 = samplesLeft;
        uint32_t samples2 = state.region2 != nullptr ? state.bytes2 / 2 : 0;
        if (samples2 > samplesLeft - samples1) samples2 = samplesLeft - samples1;
        float scale = volumeScale.load(std::memory_order_relaxed);
        const float* source = floatScratch;
        if (samples1 != 0) convertRegion(state.region1, samples1, source, scale);
        if (samples2 != 0) convertRegion(state.region2, samples2, source, scale);
        if (state.region1 != nullptr)
            state.ring->unlock(state.region1, state.bytes1, state.region2, state.bytes2);
    }
    OutputThread::leave(state.outputLock);
}

int32_t outputThread(void*) {
    while (stopFlag.load() == 0) {
        OutputThread::waitEvent(state.wakeEvent, state.passWait);
        pass();
    }
    threadRunning.store(false);
    return 0;
}

bool fail() {
    close();
    return false;
}

} // namespace

bool open(RenderCallback callback, void* context, void* window, uint32_t ringLength) {
    if (running.load()) close();
    if (abandoned) {
        if (threadRunning.load()) return false;
        releaseObjects();
        abandoned = false;
    }
    state = OutputState{};
    std::memset(floatScratch, 0, sizeof(floatScratch));
    stopFlag.store(0);
    volumeScale.store(0.0f);
    state.callback = callback;
    state.context = context;
    if (ringLength < minRingBytes || ringLength > ringBytes || ringLength % 32 != 0) return false;
    state.ringLength = ringLength;
    uint32_t quarter = ringLength / bytesPerFrame * 250 / uint32_t(songSampleRate);   // a quarter of the ring, in ms
    state.passWait = quarter < passWaitMilliseconds ? (quarter > 0 ? quarter : 1) : passWaitMilliseconds;

    SoundDeviceFactory factory = deviceFactory != nullptr ? deviceFactory : createSoundDevice;
    if (!deviceSucceeded(factory(&state.device))) {
        state.device = nullptr;
        return fail();
    }
    if (!deviceSucceeded(state.device->setCooperativeLevel(window, cooperativePriority))) return fail();
    BufferDescription primaryDescription{20, bufferPrimary, 0, 0, nullptr};
    if (!deviceSucceeded(state.device->createSoundBuffer(primaryDescription, &state.primary))) {
        state.primary = nullptr;
        return fail();
    }
    state.format = WaveFormat{1, 2, uint32_t(songSampleRate), uint32_t(songSampleRate) * bytesPerFrame,
                              uint16_t(bytesPerFrame), 16, 0};
    BufferDescription ringDescription{20, bufferRingFlags, ringLength, 0, &state.format};
    if (!deviceSucceeded(state.device->createSoundBuffer(ringDescription, &state.ring))) {
        state.ring = nullptr;
        return fail();
    }
    state.primary->setFormat(state.format);

    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    if (!deviceSucceeded(state.ring->lock(0, 0, &region1, &bytes1, &region2, &bytes2, lockEntireBuffer)))
        return fail();
    if (region1 != nullptr) std::memset(region1, 0, bytes1);
    if (region2 != nullptr) std::memset(region2, 0, bytes2);
    if (!deviceSucceeded(state.ring->unlock(region1, bytes1, region2, bytes2))) return fail();

    state.bytesRendered = -int32_t(ringLength);
    state.lastPosition = -int32_t(ringLength);
    state.wakeEvent = OutputThread::createEvent();
    state.outputLock = OutputThread::createLock();
    if (state.wakeEvent == nullptr || state.outputLock == nullptr) return fail();
    if (!deviceSucceeded(state.ring->play(playLooping))) return fail();

    volumeScale.store(outputScale);
    if (!threadDisabled) {
        threadRunning.store(true);
        state.thread = OutputThread::startThread(outputThread, nullptr);
        if (state.thread == nullptr) {
            threadRunning.store(false);
            return fail();
        }
        OutputThread::raisePriority(state.thread);   // without it the output runs all the same
    }
    running.store(true);
    return true;
}

void close() {
    running.store(false);
    if (abandoned) return;   // everything still belongs to the thread that did not end
    stopFlag.store(1);
    if (state.thread != nullptr) {
        OutputThread::setEvent(state.wakeEvent);   // no need to sit out the rest of its wait
        if (!OutputThread::waitThread(state.thread, closeWaitMilliseconds)) {
            OutputThread::abandonThread(state.thread);
            state.thread = nullptr;
            abandoned = true;
            return;
        }
        OutputThread::closeThread(state.thread);
        state.thread = nullptr;
    }
    if (state.ring != nullptr) state.lastUnderruns = state.ring->underruns();
    releaseObjects();
}

void setVolume(float volume) { volumeScale.store(volume * outputScale); }

int32_t position() {
    if (!running.load()) return state.lastPosition;
    OutputThread::enter(state.outputLock);
    uint32_t cursor = state.playCursor;
    DeviceResult result = state.ring->getCurrentPosition(&cursor);
    if (!deviceSucceeded(result)) cursor = state.playCursor;
    uint32_t delta = ringDistance(state.writePosition, cursor % state.ringLength);
    // A quarter of the ring (16,384 bytes of the piece's) or more: the thread has fallen behind.
    int32_t result32 = delta >= state.ringLength / 4 ? state.lastPosition
                                            : int32_t(uint32_t(state.bytesRendered) + delta);
    state.lastPosition = result32;
    OutputThread::leave(state.outputLock);
    return result32;
}

uint32_t underruns() {
    if (!running.load()) return state.lastUnderruns;
    OutputThread::enter(state.outputLock);
    state.lastUnderruns = state.ring->underruns();
    uint32_t count = state.lastUnderruns;
    OutputThread::leave(state.outputLock);
    return count;
}

void wake() {
    if (running.load() && state.wakeEvent != nullptr) OutputThread::setEvent(state.wakeEvent);
}

void lock() {
    if (running.load()) OutputThread::enter(state.outputLock);
}

void unlock() {
    if (running.load()) OutputThread::leave(state.outputLock);
}

namespace testing {

void setDeviceFactory(SoundDeviceFactory factory) {
    deviceFactory = factory;
}
void setThreadEnabled(bool enabled) { threadDisabled = !enabled; }
void runPass() {
    if (running.load() && state.thread == nullptr) pass();
}
uint32_t writePosition() { return state.writePosition; }
int32_t bytesRendered() { return state.bytesRendered; }
const float* floatScratch() { return SoundOutput::floatScratch; }

} // namespace testing
} // namespace SoundOutput
