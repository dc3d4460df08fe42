// The song player: sequencer ticks paced sample-exactly between engine render calls.
#include "player/song_player.h"

#include <atomic>
#include <cstring>

#include "output/sound_output.h"
#include "player/sequencer.h"
#include "player/song_image.h"
#include "speech/speech_synth.h"
#include "synth/synth_engine.h"

namespace SongPlayer {
namespace {

// The command buffer of one tick; an event that would not fit waits for the next tick at
// the same song time, so the stream never runs past the buffer.
struct BufferWriter {
    uint8_t* data;
    int32_t length;
    bool room(int32_t bytes, const uint8_t*) const { return length + bytes + 1 <= commandBufferSize; }
    void put(uint8_t byte) { data[length++] = byte; }
};

SongImage songImage;
bool imageParsed;        // false: the view is incomplete and the song is never played
bool outputOpened;       // SoundOutput::open was called by open
Sequencer sequencer;
uint8_t commandBuffer[commandBufferSize];

std::atomic<bool> playing;   // the sequencer advances
std::atomic<bool> muted{true};   // the callback outputs silence; takes precedence over playing
uint32_t samplesToNextTick;  // frames; 0xFFFFFFFF = no further tick
uint32_t tickRemainder;      // units of 1 / tickDenominator sample, below tickDenominator
uint64_t framesRendered;     // frames rendered by the unmuted transport since play
uint64_t engineCalls;        // SynthEngine::render calls since play

TickHook tickHook;
void* tickHookContext;

// What the last callback published.
std::atomic<uint64_t> publishedFrames;
std::atomic<uint64_t> publishedEngineCalls;
std::atomic<uint32_t> publishedTime;
std::atomic<bool> publishedPlaying;
std::atomic<bool> publishedMuted{true};
std::atomic<int32_t> publishedVoices[17];

void publish(bool engineRunning) {
    int32_t voices[17] = {};
    if (engineRunning) SynthEngine::getVoiceCounts(voices);
    for (int32_t i = 0; i < 17; ++i) publishedVoices[i].store(voices[i], std::memory_order_relaxed);
    publishedFrames.store(framesRendered, std::memory_order_relaxed);
    publishedEngineCalls.store(engineCalls, std::memory_order_relaxed);
    publishedTime.store(sequencer.currentTime, std::memory_order_relaxed);
    publishedPlaying.store(playing.load(), std::memory_order_relaxed);
    publishedMuted.store(muted.load(), std::memory_order_release);
}

void renderEngine(float*& output, uint32_t frames) {
    SynthEngine::render(output, int32_t(frames));
    output += 2 * size_t(frames);
    framesRendered += frames;
    ++engineCalls;
}

} // namespace

bool open(const uint8_t* image, void* window, Output output) {
    imageParsed = parseSongImage(image, songImage);
    reset();
    samplesToNextTick = 0;
    playing = false;
    muted = true;
    outputOpened = output == Output::device;
    if (outputOpened) {
        SoundOutput::open(render, nullptr, window);
        SoundOutput::setVolume(1.0f);
    }
    return imageParsed;
}

void play() {
    if (!imageParsed) return;
    // Under the output lock, so a callback already running cannot overlap the reset; the
    // flags are written in the order that keeps any callback silent until the reset is done.
    if (outputOpened) SoundOutput::lock();
    playing = false;
    muted = true;
    reset();
    samplesToNextTick = 0;
    framesRendered = 0;
    engineCalls = 0;
    muted = false;
    playing = true;
    publish(false);   // the engine was just reset: no voices yet
    if (outputOpened) SoundOutput::unlock();
}

void stop() {
    playing = false;
    muted = true;
    publishedPlaying.store(false, std::memory_order_relaxed);
    publishedMuted.store(true, std::memory_order_release);
}

void close() {
    stop();
    if (outputOpened) SoundOutput::close();
    outputOpened = false;
}

int32_t render(void*, float* output, int32_t frames) {
    if (muted) {
        std::memset(output, 0, sizeof(float) * 2 * size_t(frames > 0 ? frames : 0));
        publish(false);
        return 0;
    }
    if (!playing) {
        if (frames > 0) renderEngine(output, uint32_t(frames));
        publish(true);
        return 0;
    }
    uint32_t remaining = frames > 0 ? uint32_t(frames) : 0;
    while (remaining > 0) {
        uint32_t chunk = remaining < samplesToNextTick ? remaining : samplesToNextTick;
        if (chunk > 0) renderEngine(output, chunk);
        remaining -= chunk;
        samplesToNextTick -= chunk;
        if (samplesToNextTick == 0) {
            tick();
            if (playing) {
                uint64_t samples = tickInterval(sequencer.nextDueTime - sequencer.currentTime,
                                                sequencer.tickNumerator, songImage.tickDenominator,
                                                tickRemainder);
                // Beyond 32 bits (over 27 hours) the tick comes early; checked images never do this.
                samplesToNextTick = samples > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(samples);
            } else {
                samplesToNextTick = 0xFFFFFFFF;
            }
        }
    }
    publish(true);
    return 0;
}

void reset() {
    tickRemainder = 0;
    if (!imageParsed) return;
    sequencer.reset(songImage);
    SynthEngine::init(songImage.patchMap, 44100);
    SynthEngine::setGlobals(songImage.globals);
    SpeechSynth::setLyricTable(songImage.lyrics.texts);
}

void tick() {
    if (!playing) return;
    BufferWriter writer{commandBuffer, 0};
    sequencer.tick(writer);
    if (tickHook) tickHook(tickHookContext, framesRendered, sequencer.currentTime, commandBuffer, writer.length);
    SynthEngine::processCommands(commandBuffer);
    if (sequencer.nextDueTime == noTime) playing = false;
}

Snapshot snapshot() {
    Snapshot s{};
    s.muted = publishedMuted.load(std::memory_order_acquire);
    s.playing = publishedPlaying.load(std::memory_order_relaxed);
    s.framesRendered = publishedFrames.load(std::memory_order_relaxed);
    s.engineCalls = publishedEngineCalls.load(std::memory_order_relaxed);
    s.songTime = publishedTime.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < 17; ++i) s.voiceCounts[i] = publishedVoices[i].load(std::memory_order_relaxed);
    return s;
}

void setTickHook(TickHook hook, void* context) {
    tickHook = hook;
    tickHookContext = context;
}

} // namespace SongPlayer
