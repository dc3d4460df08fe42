// canto-tool play's render callback and what it publishes.
#include "tools/play_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Renders the play's sound for the output callback: waiting MIDI input goes to an engine first,
// then the song is rendered in blocks cut at its stop frame, a separate live engine is mixed in
// when there is one, and position, voices and levels go out through atomics. Seeks and full
// reloads first bring a separate engine up to the wanted frame and then swap it in, so the long
// part can run while the sound goes on. Adopting an engine or looping back raises engineStarts_,
// from which the next takeMidi sees that channel settings may have to be restored.
int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A failed exchange reloads seen, so the loop ends once the stored value is at least candidate,
// whichever thread put it there.
void raiseTo(std::atomic<float>& value, float candidate) {
    float seen = value.load(std::memory_order_relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

} // namespace

bool MidiQueue::push(uint8_t status, uint8_t data1, uint8_t data2, int64_t arrivalNanos) {
    uint32_t tail = tail_.load(std::memory_order_relaxed);
    // The counters may wrap at 2^32; their unsigned difference is still the number waiting, such
    // as tail 5 less head 4294967295 giving 6. The acquire makes sure pop has finished with a slot
    // before it is filled again.
    if (tail - head_.load(std::memory_order_acquire) >= capacity) return false;
    Entry& e = entries_[tail % capacity];
    e.bytes[0] = status;
    e.bytes[1] = data1;
    e.bytes[2] = data2;
    e.arrival = arrivalNanos;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

bool MidiQueue::pop(uint8_t* message, int64_t& arrivalNanos) {
    uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    const Entry& e = entries_[head % capacity];
    std::memcpy(message, e.bytes, 3);
    arrivalNanos = e.arrival;
    head_.store(head + 1, std::memory_order_release);
    return true;
}

void PlaySession::reset() {
    finished = false;
    quietFrames_ = 0;
    frame = engine.frame();
    renderNanos = 0;
    renderedFrames = 0;
    midiEvents = 0;
    midiDelayNanos = 0;
    midiDelayMax = 0;
    takeLevels();
}

void PlaySession::startIndex() {
    PlayEngine scan;
    scan.open(engine.image, engine.seeded, engine.seed);
    index.start(std::move(scan), songEndFrame + uint64_t(maxTailFrames));
}

PlayEngine PlaySession::prepare(uint64_t target) const {
    PlayEngine prepared;
    prepared.muteMask = engine.muteMask;
    // Snapshots of another image (the song before a reload) are no use.
    bool restored = index.forImage() == engine.image && index.restore(target, prepared) && prepared.frame() <= target;
    // Without a usable snapshot the engine starts at frame 0, and the call below renders the whole
    // way to target.
    if (!restored) prepared.open(engine.image, engine.seeded, engine.seed);
    prepared.renderForward(target);
    return prepared;
}

void PlaySession::adopt(PlayEngine& prepared) {
    std::swap(engine, prepared);
    ++engineStarts_;
    // After the swap, prepared holds the engine that was playing, so this carries over its current
    // mask, including mutes changed since the new engine was prepared.
    engine.setMuteMask(prepared.muteMask);
    quietFrames_ = 0;
    finished = false;
    frame.store(engine.frame(), std::memory_order_relaxed);
}

void PlaySession::seek(uint64_t target) {
    PlayEngine prepared = prepare(target);
    adopt(prepared);
}


Reload PlaySession::prepareReload(const LoadedSong& next, const LoadedSong& playing) const {
    Reload reload{next, sameEvents(next.view, playing.view), false, PlayEngine()};
    if (reload.soundsOnly) return reload;
    PlayEngine& fresh = reload.fresh;
    fresh.muteMask = engine.muteMask;
    // Read from the published atomic because the callback may be moving engine at this moment. The
    // song plays on meanwhile; applyReload renders the frames that have passed since.
    uint64_t at = frame.load(std::memory_order_acquire);
    if (sameSounds(next.image, next.size, playing.image, playing.size) && index.forImage() == playing.image) {
        uint32_t differ = firstDifference(next.view, playing.view);
        // A difference at tick 0 leaves no snapshot from before the change, so the new song is
        // opened from its start.
        if (differ > 0)
            reload.fromSnapshot = index.restoreWhere(at, fresh, [&](PlayEngine& e) { return e.rebaseEvents(next.image, differ); });
    }
    if (!reload.fromSnapshot) fresh.open(next.image, engine.seeded, engine.seed);
    fresh.renderForward(at);
    return reload;
}

void PlaySession::applyReload(Reload& reload) {
    if (reload.soundsOnly) {
        engine.swapSounds(reload.song.image);
        return;
    }
    reload.fresh.renderForward(engine.frame());
    adopt(reload.fresh);
    songEndFrame = reload.song.songEndFrame;
}

int32_t PlaySession::render(void* context, float* output, int32_t frames) {
    auto* self = static_cast<PlaySession*>(context);
    // Messages stay queued while silence is written here, and the position, load and levels stand
    // still.
    if (self->paused.load(std::memory_order_relaxed) || self->finished.load(std::memory_order_relaxed)) {
        std::memset(output, 0, sizeof(float) * 2 * size_t(frames));
        return 0;
    }
    int64_t start = nowNanos();
    self->takeMidi();
    self->renderSong(output, frames);
    if (self->liveEngine != nullptr) {
        self->liveEngine->render(self->liveBuffer, frames);
        for (int32_t i = 0; i < 2 * frames; ++i) output[i] += self->liveBuffer[i];
    }
    self->renderNanos.fetch_add(uint64_t(nowNanos() - start), std::memory_order_relaxed);
    self->renderedFrames.fetch_add(uint64_t(frames), std::memory_order_relaxed);
    self->publish(output, frames);
    return 0;
}

void PlaySession::takeMidi() {
    // Room for 64 messages, each at most one pedal's release; a render takes up to 64 messages.
    constexpr int32_t messages = 64;
    const int32_t perCommand = generalMidi != nullptr ? GeneralMidiLive::maxCommandBytes : 3;
    const int32_t perMessage = SustainPedals::maxMessages * perCommand;
    uint8_t stream[GeneralMidiLive::maxRestoreBytes + (messages + SustainPedals::maxMessages) *
                                                          GeneralMidiLive::maxCommandBytes + 1];
    const int32_t room = int32_t(sizeof stream) - 1;
    int32_t length = 0;
    // A replaced engine state no longer holds what live input had set on its channels. The
    // restoring commands go in first, so the new messages act on top of them; a separate
    // liveEngine keeps its own state and needs none.
    if (generalMidi != nullptr && liveEngine == nullptr && midiStarts_ != engineStarts_)
        length = generalMidi->restore(stream);
    midiStarts_ = engineStarts_;
    auto add = [&](uint8_t status, uint8_t data1, uint8_t data2) {
        const uint8_t command[3] = {status, data1, data2};
        if (generalMidi != nullptr) {
            length += generalMidi->translate(command, stream + length);
        } else {
            uint8_t kind = status & 0xF0;
            // Program change and channel pressure carry one data byte: C5 0A is two bytes long, 90
            // 3C 40 three.
            int32_t bytes = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
            std::memcpy(stream + length, command, size_t(bytes));
            length += bytes;
        }
    };
    uint8_t message[3];
    int64_t arrival;
    int64_t now = nowNanos();
    // The worst case for one more message is checked before pop takes it, so a message that might
    // not fit waits in the queue for the next render.
    for (int32_t taken = 0; taken < messages && length + perMessage <= room && midi.pop(message, arrival); ++taken) {
        pedals_.take(message, add);
        // A message can arrive after now was read, which would make the difference negative and
        // huge once unsigned.
        uint64_t delay = uint64_t(std::max<int64_t>(0, now - arrival));
        midiEvents.fetch_add(1, std::memory_order_relaxed);
        midiDelayNanos.fetch_add(delay, std::memory_order_relaxed);
        if (delay > midiDelayMax.load(std::memory_order_relaxed)) midiDelayMax.store(delay, std::memory_order_relaxed);
    }
    if (length == 0) return;
    stream[length] = 0xFD;
    (liveEngine != nullptr ? *liveEngine : engine).processCommands(stream);
}

void PlaySession::renderSong(float* output, int32_t frames) {
    int32_t done = 0;
    while (done < frames) {
        uint64_t at = engine.frame();
        uint64_t stop = loopEnd > loopStart ? loopEnd : endFrame;
        int32_t count = frames - done;
        if (stop != 0) {
            if (at >= stop) {
                reachedEnd(output + 2 * done, frames - done);
                if (finished) return;
                continue;
            }
            // The block ends exactly at stop: at frame 1000 with stop 1300 and 512 frames wanted,
            // 300 are rendered, and the next pass goes through reachedEnd before the other 212.
            count = int32_t(std::min<uint64_t>(uint64_t(count), stop - at));
        }
        float* block = output + 2 * done;
        engine.render(block, count);
        done += count;
        if (stop != 0 || endless || engine.songPlaying()) continue;
        // After the last event: finished as render's automatic length ends, frame by frame from
        // the song's end, so the length does not depend on the request sizes.
        for (int32_t i = 0; i < count; ++i) {
            uint64_t f = at + uint64_t(i);
            if (f < songEndFrame) continue;
            const float* x = block + 2 * i;
            // One loud sample on either side starts the count again; it is a member so that a
            // silence can span several requests.
            quietFrames_ = std::fabs(x[0]) < silenceLevel && std::fabs(x[1]) < silenceLevel ? quietFrames_ + 1 : 0;
            if (quietFrames_ >= uint64_t(silenceFrames) || f + 1 >= songEndFrame + uint64_t(maxTailFrames)) {
                // The frame that ends the play is kept and those after it are given back: with
                // count 512 and i 199, done drops by 312, and that part is overwritten with
                // silence or the loop's start.
                int32_t rest = count - i - 1;
                done -= rest;
                reachedEnd(output + 2 * done, frames - done);
                if (finished) return;
                break;
            }
        }
    }
}

// The play has reached its end: back to the loop's start, or finished with silence for the rest.
void PlaySession::reachedEnd(float* rest, int32_t frames) {
    if (loopEnd > loopStart || loopWhole) {
        // The prepared state fits only while the song and the loop start are still the ones it was
        // made for.
        if (loopState.image == engine.image && loopState.frame() == loopStart) {
            engine.copyState(loopState);   // a plain copy of a few megabytes, no render
        } else {
            // Not prepared (yet): in place, so other threads never see the engine swapped.
            bool restored = index.forImage() == engine.image && index.restore(loopStart, engine);
            if (!restored) engine.open(engine.image, engine.seeded, engine.seed);
            engine.renderForward(loopStart);
        }
        quietFrames_ = 0;
        ++engineStarts_;
        return;
    }
    finished = true;
    std::memset(rest, 0, sizeof(float) * 2 * size_t(frames));
}

void PlaySession::publish(const float* output, int32_t frames) {
    float peak[2] = {0.0f, 0.0f};
    double squares[2] = {0.0, 0.0};
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t side = 0; side < 2; ++side) {
            float x = output[2 * i + side];
            peak[side] = std::max(peak[side], std::fabs(x));
            squares[side] += double(x) * double(x);
        }
    }
    for (int32_t side = 0; side < 2; ++side) {
        raiseTo(peak_[side], peak[side]);
        squareSum_[side].fetch_add(squares[side], std::memory_order_relaxed);
    }
    levelFrames_.fetch_add(uint64_t(frames), std::memory_order_relaxed);
    int32_t counts[17];
    engine.voiceCounts(counts);
    for (int32_t c = 0; c < 17; ++c) voices[c].store(counts[c], std::memory_order_relaxed);
    frame.store(engine.frame(), std::memory_order_release);
}

LevelReading PlaySession::takeLevels() {
    LevelReading reading{};
    uint64_t count = levelFrames_.exchange(0, std::memory_order_relaxed);
    for (int32_t side = 0; side < 2; ++side) {
        reading.peak[side] = peak_[side].exchange(0.0f, std::memory_order_relaxed);
        double sum = squareSum_[side].exchange(0.0, std::memory_order_relaxed);
        // A sum of 120 over 480 frames gives a mean square of 0.25 and a level of 0.5; with no
        // frames since the last call the level is 0 rather than a division by zero.
        reading.rms[side] = count > 0 ? float(std::sqrt(sum / double(count))) : 0.0f;
    }
    return reading;
}
