// The song player: sequencer ticks paced sample-exactly between engine render calls.
#include "player/song_player.h"

#include <atomic>
#include <cstring>

namespace {

// The command buffer of one tick; an event that would not fit waits for the next tick at
// the same song time, so the stream never runs past the buffer.
struct BufferWriter {
    uint8_t* data;
    int32_t length;
    bool room(int32_t bytes, const uint8_t*) const { return length + bytes + 1 <= commandBufferSize; }
    void put(uint8_t byte) { data[length++] = byte; }
};

// The flags and published figures are plain fields, so the player stays a plain record;
// every access from more than one thread goes through these. The compiler's atomic builtins
// rather than std::atomic_ref, which not every standard library we build with has.
template <typename T>
void store(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
    __atomic_store_n(&field, value, int(order));
}

template <typename T>
T load(const T& field, std::memory_order order = std::memory_order_relaxed) {
    return __atomic_load_n(&field, int(order));
}

} // namespace

void SongPlayer::publish(bool engineRunning) {
    int32_t voices[17] = {};
    if (engineRunning) engine.getVoiceCounts(voices);
    for (int32_t i = 0; i < 17; ++i) store(publishedVoices[i], voices[i]);
    store(publishedFrames, framesRendered);
    store(publishedEngineCalls, engineCalls);
    store(publishedTime, sequencer.currentTime);
    store(publishedPlaying, load(playing, std::memory_order_seq_cst));
    store(publishedMuted, load(muted, std::memory_order_seq_cst), std::memory_order_release);
}

void SongPlayer::renderEngine(float*& output, uint32_t frames) {
    engine.render(output, int32_t(frames));
    output += 2 * size_t(frames);
    framesRendered += frames;
    ++engineCalls;
}

bool SongPlayer::open(const uint8_t* image) {
    store(playing, false, std::memory_order_seq_cst);
    store(muted, true, std::memory_order_seq_cst);
    imageParsed = parseSongImage(image, songImage);
    reset();
    samplesToNextTick = 0;
    publish(false);
    return imageParsed;
}

void SongPlayer::play() {
    if (!imageParsed) return;
    // The flags are written in the order that keeps a render silent until the reset is done.
    store(playing, false, std::memory_order_seq_cst);
    store(muted, true, std::memory_order_seq_cst);
    reset();
    samplesToNextTick = 0;
    framesRendered = 0;
    engineCalls = 0;
    store(muted, false, std::memory_order_seq_cst);
    store(playing, true, std::memory_order_seq_cst);
    publish(false);   // the engine was just reset: no voices yet
}

void SongPlayer::stop() {
    store(playing, false, std::memory_order_seq_cst);
    store(muted, true, std::memory_order_seq_cst);
    store(publishedPlaying, false);
    store(publishedMuted, true, std::memory_order_release);
}

int32_t SongPlayer::renderCallback(void* context, float* output, int32_t frames) {
    return static_cast<SongPlayer*>(context)->render(output, frames);
}

int32_t SongPlayer::render(float* output, int32_t frames) {
    if (load(muted, std::memory_order_seq_cst) || !imageParsed) {
        std::memset(output, 0, sizeof(float) * 2 * size_t(frames > 0 ? frames : 0));
        publish(false);
        return 0;
    }
    if (!load(playing, std::memory_order_seq_cst)) {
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
            if (load(playing, std::memory_order_seq_cst)) {
                uint64_t samples = clock.interval(sequencer.nextDueTime - sequencer.currentTime,
                                                  sequencer.tickNumerator, songImage.tickDenominator);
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

void SongPlayer::setSampleRate(int32_t sampleRate) { clock.sampleRate = sampleRate; }

void SongPlayer::reset() {
    clock.restart();
    if (!imageParsed) return;
    sequencer.reset(songImage);
    engine.init(songImage.patchMap, clock.rate());
    engine.setGlobals(songImage.globals);
    engine.setLyricTable(songImage.lyrics.texts);
}

void SongPlayer::tick() {
    if (!load(playing, std::memory_order_seq_cst)) return;
    BufferWriter writer{commandBuffer, 0};
    sequencer.tick(writer);
    if (tickHook) tickHook(tickHookContext, framesRendered, sequencer.currentTime, commandBuffer, writer.length);
    engine.processCommands(commandBuffer);
    if (sequencer.nextDueTime == noTime) store(playing, false, std::memory_order_seq_cst);
}

SongPlayer::Snapshot SongPlayer::snapshot() const {
    Snapshot s{};
    s.muted = load(publishedMuted, std::memory_order_acquire);
    s.playing = load(publishedPlaying);
    s.framesRendered = load(publishedFrames);
    s.engineCalls = load(publishedEngineCalls);
    s.songTime = load(publishedTime);
    for (int32_t i = 0; i < 17; ++i) s.voiceCounts[i] = load(publishedVoices[i]);
    return s;
}

double SongPlayer::lengthSeconds() const {
    return imageParsed ? songSeconds(songImage, songImage.maxTime) : 0.0;
}

void SongPlayer::setTickHook(TickHook hook, void* context) {
    tickHook = hook;
    tickHookContext = context;
}

void SongPlayer::relocate() {
    engine.relocate();
    if (sequencer.image) sequencer.image = &songImage;
}
