// canto-tool play's engine adapter over one song player.
#include "tools/play_engine.h"

#include <algorithm>
#include <cstring>

#include "player/sequencer.h"
#include "player/song_player.h"

namespace {

constexpr int32_t seekBlock = 4096;   // frames per render call while seeking

// Counts the bytes of a tick the way the player's buffer takes them, writes nothing.
struct CountingWriter {
    int32_t length;
    bool room(int32_t bytes, const uint8_t*) const { return length + bytes + 1 <= commandBufferSize; }
    void put(uint8_t) { ++length; }
};

} // namespace

PlayEngine::PlayEngine() : player_(std::make_unique<SongPlayer>()) {}   // value-initialised: closed
PlayEngine::PlayEngine(PlayEngine&&) noexcept = default;
PlayEngine& PlayEngine::operator=(PlayEngine&&) noexcept = default;
PlayEngine::~PlayEngine() = default;

bool PlayEngine::open(const uint8_t* songImage, bool fixedSeed, uint32_t noiseSeed) {
    image = songImage;
    seeded = fixedSeed;
    seed = noiseSeed;
    // The calls render makes, in its order, so the noise generators draw the same seeds.
    std::memset(static_cast<void*>(player_.get()), 0, sizeof(SongPlayer));   // zeroed: a closed player
    if (seeded) player_->engine.setNoiseSeed(seed);
    player_->engine.setMuteMask(muteMask);
    if (!player_->open(image)) return false;
    player_->play();
    return true;
}

void PlayEngine::close() { player_->stop(); }

void PlayEngine::render(float* output, int32_t frames) { player_->render(output, frames); }

void PlayEngine::processCommands(const uint8_t* commands) { player_->engine.processCommands(commands); }

void PlayEngine::seek(uint64_t target) {
    if (target < frame()) open(image, seeded, seed);
    renderForward(target);
}

void PlayEngine::renderForward(uint64_t target) {
    float scratch[2 * seekBlock];
    while (frame() < target) {
        uint64_t before = frame();
        render(scratch, int32_t(std::min<uint64_t>(seekBlock, target - frame())));
        if (frame() == before) break;   // not playing: an image that did not open
    }
}

void PlayEngine::swapSounds(const uint8_t* songImage) {
    SongImage view{};
    if (!parseSongImage(songImage, view)) return;
    // The sequencer's cursors move over to the new image's lists, which hold the same bytes.
    for (int32_t c = 0; c < 16; ++c) {
        const ChannelTrack& from = player_->songImage.channels[c];
        const ChannelTrack& to = view.channels[c];
        if (from.notes.count == 0) continue;
        for (int32_t slot = 0; slot < slotCount; ++slot) {
            const EventList& a = slot == programSlot ? from.programs : slot == pitchBendSlot ? from.pitchBends
                                 : slot == noteSlot ? from.notes : from.controllers[slot - firstControllerSlot];
            const EventList& b = slot == programSlot ? to.programs : slot == pitchBendSlot ? to.pitchBends
                                 : slot == noteSlot ? to.notes : to.controllers[slot - firstControllerSlot];
            ListCursor& cursor = player_->sequencer.cursors[c][slot];
            cursor.position = b.data + (cursor.position - a.data);
        }
    }
    player_->songImage = view;
    player_->engine.block.patchMap = view.patchMap;
    player_->engine.setGlobals(view.globals);
    player_->engine.setLyricTable(view.lyrics.texts);
    image = songImage;
}

void* PlayEngine::stateBytes() { return player_.get(); }
size_t PlayEngine::stateSize() const { return sizeof(SongPlayer); }
void PlayEngine::adoptState() { player_->relocate(); }

void PlayEngine::copyState(const PlayEngine& other) {
    std::memcpy(static_cast<void*>(player_.get()), other.player_.get(), sizeof(SongPlayer));
    player_->relocate();
    image = other.image;
    seeded = other.seeded;
    seed = other.seed;
    setMuteMask(muteMask);
}

PlayEngine PlayEngine::clone() const {
    PlayEngine copy;
    copy.muteMask = muteMask;
    copy.copyState(*this);
    return copy;
}

uint64_t PlayEngine::frame() const { return player_->position(); }
bool PlayEngine::songPlaying() const { return player_->snapshot().playing; }
uint32_t PlayEngine::songTime() const { return player_->sequencer.currentTime; }
void PlayEngine::voiceCounts(int32_t* out) const { player_->engine.getVoiceCounts(out); }

void PlayEngine::setMuteMask(uint32_t mask) {
    muteMask = mask;
    player_->engine.setMuteMask(mask);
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
