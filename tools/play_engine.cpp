// canto-tool play's engine adapter over the song player and the synthesizer.
#include "tools/play_engine.h"

#include <algorithm>
#include <cstring>

#include "player/sequencer.h"
#include "player/song_player.h"
#include "speech/speech_synth.h"
#include "synth/engine_state.h"
#include "synth/modules/dsp.h"
#include "synth/synth_engine.h"

namespace {

constexpr int32_t seekBlock = 4096;   // frames per render call while seeking

// Counts the bytes of a tick the way the player's buffer takes them, writes nothing.
struct CountingWriter {
    int32_t length;
    bool room(int32_t bytes, const uint8_t*) const { return length + bytes + 1 <= commandBufferSize; }
    void put(uint8_t) { ++length; }
};

// The song from its start, through the same calls as render makes, so the noise generators
// draw the same seeds.
bool restart(const uint8_t* image, bool seeded, uint32_t seed) {
    if (seeded) setNoiseSeed(seed);
    else clearNoiseSeed();
    if (!SongPlayer::open(image, nullptr, SongPlayer::Output::none)) return false;
    SongPlayer::play();
    return true;
}

} // namespace

bool PlayEngine::open(const uint8_t* songImage, bool fixedSeed, uint32_t noiseSeed) {
    image = songImage;
    seeded = fixedSeed;
    seed = noiseSeed;
    SynthEngine::setMuteMask(muteMask);
    return restart(image, seeded, seed);
}

void PlayEngine::close() {
    SongPlayer::stop();
    SongPlayer::close();
    SynthEngine::setMuteMask(0);
    clearNoiseSeed();
}

void PlayEngine::render(float* output, int32_t frames) { SongPlayer::render(nullptr, output, frames); }

void PlayEngine::processCommands(const uint8_t* commands) { SynthEngine::processCommands(commands); }

void PlayEngine::seek(uint64_t target) {
    // The whole state from the start: the noise sequence too, so the bits follow the render.
    if (target < frame()) restart(image, seeded, seed);
    static float scratch[2 * seekBlock];
    while (frame() < target) {
        uint64_t before = frame();
        render(scratch, int32_t(std::min<uint64_t>(seekBlock, target - frame())));
        if (frame() == before) break;   // not playing: an image that did not open
    }
}

void PlayEngine::swapSounds(const uint8_t* songImage) {
    SongImage view{};
    if (!parseSongImage(songImage, view)) return;
    image = songImage;
    synthState.patchMap = view.patchMap;
    SynthEngine::setGlobals(view.globals);
    SpeechSynth::setLyricTable(view.lyrics.texts);
}

uint64_t PlayEngine::frame() const { return SongPlayer::snapshot().framesRendered; }
bool PlayEngine::songPlaying() const { return SongPlayer::snapshot().playing; }
uint32_t PlayEngine::songTime() const { return SongPlayer::snapshot().songTime; }

void PlayEngine::voiceCounts(int32_t* out) const { SynthEngine::getVoiceCounts(out); }

void PlayEngine::setMuteMask(uint32_t mask) {
    muteMask = mask;
    SynthEngine::setMuteMask(mask);
}

void SongTimeline::build(const SongImage& song) {
    Sequencer sequencer{};
    sequencer.reset(song);
    uint32_t remainder = 0;
    uint64_t frames = 0;
    endFrame = 0;
    while (sequencer.nextDueTime != noTime) {
        CountingWriter writer{0};
        sequencer.tick(writer);
        if (sequencer.nextDueTime == noTime) break;
        frames += tickInterval(sequencer.nextDueTime - sequencer.currentTime, sequencer.tickNumerator,
                               song.tickDenominator, remainder);
    }
    endFrame = frames;
}

bool sameEvents(const SongImage& a, const SongImage& b) {
    if (a.timeDivision != b.timeDivision || a.tempoCount != b.tempoCount ||
        std::memcmp(a.tempoRecords, b.tempoRecords, size_t(a.tempoCount) * 10) != 0)
        return false;
    auto same = [](const EventList& x, const EventList& y, size_t planes) {
        return x.count == y.count && (x.count == 0 || std::memcmp(x.data, y.data, x.count * planes) == 0);
    };
    for (int32_t c = 0; c < 16; ++c) {
        const ChannelTrack& x = a.channels[c];
        const ChannelTrack& y = b.channels[c];
        if (!same(x.notes, y.notes, 5) || !same(x.programs, y.programs, 4) || !same(x.pitchBends, y.pitchBends, 5))
            return false;
        for (int32_t k = 0; k < 7; ++k)
            if (!same(x.controllers[k], y.controllers[k], 4)) return false;
    }
    return true;
}

void barBeatAt(const SongImage& song, uint32_t ticks, int32_t& bar, int32_t& beat) {
    uint64_t bars = 0;      // whole bars before the current meter's start
    uint32_t from = 0;      // ticks, where the current meter starts
    uint32_t numerator = 4, denominator = 4;
    uint32_t recordTime = 0;
    auto beatTicks = [&] { return std::max<uint32_t>(1, song.timeDivision * 4 / std::max<uint32_t>(1, denominator)); };
    for (uint32_t i = 0; i < song.tempoCount; ++i) {
        TempoRecord record = readTempoRecord(song, i);
        recordTime += record.delta;
        if (recordTime > ticks) break;
        uint64_t barTicks = uint64_t(beatTicks()) * std::max<uint32_t>(1, numerator);
        bars += (recordTime - from + barTicks - 1) / barTicks;   // a meter change starts a bar
        from = recordTime;
        numerator = record.meterNumerator;
        denominator = record.meterDenominator;
    }
    uint64_t barTicks = uint64_t(beatTicks()) * std::max<uint32_t>(1, numerator);
    bar = int32_t(bars + (ticks - from) / barTicks + 1);
    beat = int32_t((ticks - from) % barTicks / beatTicks() + 1);
}
