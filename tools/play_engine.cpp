// canto-tool play's engine adapter over one song player.
#include "tools/play_engine.h"

#include <algorithm>
#include <cstring>

#include "player/sequencer.h"
#include "player/song_player.h"

namespace {

// Plays one song image through a SongPlayer and lets it be moved, copied or given another image
// while it runs. An opened image is parsed into a view of pointers, so its bytes must stay alive
// as long as a player uses them. Seeking replays the song silently, while swapSounds and
// rebaseEvents keep the playing state and redirect its pointers. The comparison functions
// establish what those two rely on: equal event lists for the first, the tick of the first
// difference for the second. SongTimeline runs a sequencer without sound to relate frames to
// ticks.
constexpr int32_t seekBlock = 4096;   // frames per render call while seeking

// Counts the bytes of a tick the way the player's buffer takes them, writes nothing.
struct CountingWriter {
    int32_t length;
    // Leaves one byte free after those asked for, so the sequencer meets the buffer's limit here
    // too.
    bool room(int32_t bytes, const uint8_t*) const { return length + bytes + 1 <= commandBufferSize; }
    void put(uint8_t) { ++length; }
};

} // namespace

PlayEngine::PlayEngine() : player_(std::make_unique<SongPlayer>()) {}   // value-initialised: closed
// Defaulted here, where SongPlayer is complete, as unique_ptr needs in order to delete it.
PlayEngine::PlayEngine(PlayEngine&&) noexcept = default;
PlayEngine& PlayEngine::operator=(PlayEngine&&) noexcept = default;
PlayEngine::~PlayEngine() = default;

// The arguments are stored before anything can fail, because seek opens the song again from them.
bool PlayEngine::open(const uint8_t* songImage, bool fixedSeed, uint32_t noiseSeed) {
    image = songImage;
    seeded = fixedSeed;
    seed = noiseSeed;
    // The calls render makes, in its order, so the noise generators draw the same seeds.
    std::memset(static_cast<void*>(player_.get()), 0, sizeof(SongPlayer));   // zeroed: a closed player
    if (seeded) player_->engine.setNoiseSeed(seed);
    // The memset has cleared the player's mask, so it is restored from the copy kept outside the
    // player.
    player_->engine.setMuteMask(muteMask);
    if (!player_->open(image)) return false;
    player_->play();
    return true;
}

void PlayEngine::close() { player_->stop(); }

void PlayEngine::render(float* output, int32_t frames) { player_->render(output, frames); }

void PlayEngine::processCommands(const uint8_t* commands) { player_->engine.processCommands(commands); }

// Going back means starting again: from frame 100000 to 40000 the song is reopened, then rendered
// in nine blocks of 4096 and one of 3136. A target ahead is reached from the current state.
void PlayEngine::seek(uint64_t target) {
    if (target < frame()) open(image, seeded, seed);
    renderForward(target);
}

void PlayEngine::renderForward(uint64_t target) {
    // Two floats for each frame; the sound is thrown away.
    float scratch[2 * seekBlock];
    while (frame() < target) {
        uint64_t before = frame();
        // The minimum is taken in 64 bits, so a long distance is cut to a block before it is
        // narrowed.
        render(scratch, int32_t(std::min<uint64_t>(seekBlock, target - frame())));
        if (frame() == before) break;   // not playing: an image that did not open
    }
}

// Needs an image whose event lists equal the current ones, which is not checked here. An image
// that does not parse leaves the player as it was.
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
            // Only the base changes: a cursor 12 bytes into the old list ends up 12 bytes into the
            // new one.
            cursor.position = b.data + (cursor.position - a.data);
        }
    }
    // Replaced after the loop, which still needs the old lists' addresses.
    player_->songImage = view;
    player_->engine.block.patchMap = view.patchMap;
    player_->engine.programsChanged();   // the strips, too, take their new sounds at once
    player_->engine.setGlobals(view.globals);
    player_->engine.setLyricTable(view.lyrics.texts);
    image = songImage;
}

namespace {

// Time delta of event j of a planar list (three delta planes of count bytes each).
uint32_t deltaOf(const uint8_t* data, uint32_t count, uint32_t j) {
    // The planes hold the low, middle and high bytes. With count 2 and bytes 10 20 01 00 00 00
    // (hex), event 0 takes 10, 01 and 00, giving 0x110, or 272 ticks.
    return uint32_t(data[j]) | uint32_t(data[count + j]) << 8 | uint32_t(data[2 * size_t(count) + j]) << 16;
}

// A slot that is none of the three named ones is taken as a controller, so it must be below
// slotCount.
const EventList& listOf(const ChannelTrack& track, int32_t slot) {
    if (slot == programSlot) return track.programs;
    if (slot == pitchBendSlot) return track.pitchBends;
    if (slot == noteSlot) return track.notes;
    return track.controllers[slot - firstControllerSlot];
}

// Value bytes per event, stored as planes after the three delta planes; hence the 5 or 4 bytes per
// event in sameEvents.
int32_t valuePlanesOf(int32_t slot) { return slot == pitchBendSlot || slot == noteSlot ? 2 : 1; }

// The time of the list's last taken event (0 before any), from a cursor's nextTime, which
// holds the pending event's time, or after the last event the last one's.
uint32_t takenTime(const ListCursor& cursor) {
    if (cursor.consumed == 0) return 0;
    // A pending event at 960 with delta 240 puts the last taken one at 720.
    return cursor.pending() ? cursor.nextTime - cursor.delta() : cursor.nextTime;
}

} // namespace

// Moves a running song to an image whose events are the same before tick differ. Both refusals
// come before the first write, so false means nothing has changed.
bool PlayEngine::rebaseEvents(const uint8_t* songImage, uint32_t differ) {
    SongPlayer& p = *player_;
    Sequencer& q = p.sequencer;
    // nextDueTime is kept as it is, so the event due then must also lie before the first
    // difference.
    if (q.nextDueTime >= differ) return false;   // (the last tick's time is never later)
    SongImage view{};
    if (!parseSongImage(songImage, view)) return false;
    for (int32_t c = 0; c < 16; ++c) {
        const ChannelTrack& to = view.channels[c];
        for (int32_t slot = 0; slot < slotCount; ++slot) {
            ListCursor& cursor = q.cursors[c][slot];
            const EventList& list = listOf(to, slot);
            ListCursor moved{};
            if (to.notes.count != 0) {
                // The events taken so far are the same in both; what comes next is the new list's.
                uint32_t taken = p.songImage.channels[c].notes.count != 0 ? takenTime(cursor) : 0;
                moved = cursor;
                // A channel that had no notes before starts at the head of its new lists, with
                // time counted from 0.
                if (p.songImage.channels[c].notes.count == 0) moved = ListCursor{};
                // The cursor points into the first delta plane, one byte per event, so the
                // consumed count is its offset. The count must change with it, as it is the
                // distance between planes.
                moved.position = list.data + moved.consumed;
                moved.count = list.count;
                // With the last taken event at 720 and a new delta of 300, the next is due at
                // 1020.
                moved.nextTime = moved.pending() ? taken + deltaOf(list.data, list.count, moved.consumed) : taken;
            }
            cursor = moved;
        }
    }
    // The tempo list is treated likewise: tempoNextTime belongs to the pending record, or to the
    // last one when none was left, and the old record's delta leads back to the last taken time.
    if (q.tempoIndex < view.tempoCount) {
        uint32_t taken = 0;
        if (q.tempoIndex > 0)
            taken = q.tempoIndex < p.songImage.tempoCount ? q.tempoNextTime - readTempoRecord(p.songImage, q.tempoIndex).delta
                                                          : q.tempoNextTime;
        q.tempoNextTime = taken + readTempoRecord(view, q.tempoIndex).delta;
    }
    // Must follow the steps above, which read the old image's counts and deltas.
    p.songImage = view;
    q.image = &p.songImage;
    p.engine.block.patchMap = view.patchMap;
    p.engine.setLyricTable(view.lyrics.texts);
    image = songImage;
    return true;
}

void* PlayEngine::stateBytes() { return player_.get(); }
size_t PlayEngine::stateSize() const { return sizeof(SongPlayer); }
// To be called once the bytes at stateBytes have been overwritten, as copyState relocates after
// its own memcpy.
void PlayEngine::adoptState() { player_->relocate(); }

// Copies the playing state but shares the image, which must outlive both engines.
void PlayEngine::copyState(const PlayEngine& other) {
    std::memcpy(static_cast<void*>(player_.get()), other.player_.get(), sizeof(SongPlayer));
    player_->relocate();
    image = other.image;
    seeded = other.seeded;
    seed = other.seed;
    // The memcpy brought the other engine's mask along; this engine keeps its own.
    setMuteMask(muteMask);
}

PlayEngine PlayEngine::clone() const {
    PlayEngine copy;
    // Set first, because copyState applies the mask of the engine it copies into.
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

// Steps through the song tick by tick, adding up the frames between due times and noting where the
// tick length changes. The remainder is carried from one interval to the next.
void SongTimeline::build(const SongImage& song) {
    Sequencer sequencer{};
    sequencer.reset(song);
    uint32_t remainder = 0;
    uint64_t frames = 0;
    // Never zero, since ticksAt multiplies by it to convert frames.
    tickDenominator = song.tickDenominator > 0 ? song.tickDenominator : 1;
    // The entry at frame 0 guarantees that ticksAt finds a tempo for whatever frame it is given.
    tempos.assign(1, Tempo{0, 0, sequencer.tickNumerator});
    while (sequencer.nextDueTime != noTime) {
        CountingWriter writer{0};
        sequencer.tick(writer);
        if (sequencer.tickNumerator != tempos.back().tickNumerator)
            tempos.push_back({frames, sequencer.currentTime, sequencer.tickNumerator});
        // After the last tick there is no interval to add, so endFrame is the frame of that tick.
        if (sequencer.nextDueTime == noTime) break;
        frames += tickInterval(sequencer.nextDueTime - sequencer.currentTime, sequencer.tickNumerator,
                               song.tickDenominator, remainder);
    }
    endFrame = frames;
}

uint32_t SongTimeline::ticksAt(uint64_t frame) const {
    if (tempos.empty()) return 0;
    auto after = std::upper_bound(tempos.begin(), tempos.end(), frame,
                                  [](uint64_t f, const Tempo& t) { return f < t.frame; });
    // The last tempo starting at or before the frame. If it starts at frame 1000 and tick 480,
    // with denominator 2 and numerator 50, frame 1500 gives 480 + 500 * 2 / 50 = 500.
    const Tempo& t = *(after - 1);
    // frames * tickDenominator / tickNumerator ticks, the inverse of tickInterval.
    uint64_t ticks = (frame - t.frame) * tickDenominator / std::max<uint32_t>(1, t.tickNumerator);
    return uint32_t(std::min<uint64_t>(uint64_t(t.tick) + ticks, 0xFFFFFFFFu));
}

// Compares all lists byte for byte, even those of channels without notes, which firstDifference
// treats as empty.
bool sameEvents(const SongImage& a, const SongImage& b) {
    if (a.timeDivision != b.timeDivision || a.tempoCount != b.tempoCount ||
        std::memcmp(a.tempoRecords, b.tempoRecords, size_t(a.tempoCount) * 10) != 0)
        return false;
    auto same = [](const EventList& x, const EventList& y, size_t planes) {
        // Counts are compared first, so memcmp stays within both lists.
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

// Gives the earliest tick at which the events differ, or noTime if they do not. Each list is
// walked only while its time is below the best found so far.
uint32_t firstDifference(const SongImage& a, const SongImage& b) {
    // Ticks of different lengths make the songs differ from the start.
    if (a.timeDivision != b.timeDivision) return 0;
    uint32_t first = noTime;
    // Tempo records: time, tempo and meter.
    uint32_t timeA = 0;
    for (uint32_t i = 0; i < std::max(a.tempoCount, b.tempoCount) && timeA < first; ++i) {
        if (i >= a.tempoCount || i >= b.tempoCount) {
            uint32_t later = i < a.tempoCount ? readTempoRecord(a, i).delta : readTempoRecord(b, i).delta;
            // One list has ended, so the difference is the other's next record.
            first = std::min(first, timeA + later);
            break;
        }
        TempoRecord x = readTempoRecord(a, i), y = readTempoRecord(b, i);
        if (x.delta != y.delta || x.tempo != y.tempo || x.meterNumerator != y.meterNumerator ||
            x.meterDenominator != y.meterDenominator || x.meterAux != y.meterAux) {
            // The lists agree up to timeA, so the earlier of the two records marks the split: at
            // 480 with deltas 120 and 240, that is 600.
            first = std::min(first, timeA + std::min(x.delta, y.delta));
            break;
        }
        timeA += x.delta;
    }
    for (int32_t c = 0; c < 16; ++c) {
        for (int32_t slot = 0; slot < slotCount; ++slot) {
            const EventList& x = a.channels[c].notes.count != 0 ? listOf(a.channels[c], slot) : EventList{};
            const EventList& y = b.channels[c].notes.count != 0 ? listOf(b.channels[c], slot) : EventList{};
            uint32_t time = 0;
            for (uint32_t j = 0; j < std::max(x.count, y.count) && time < first; ++j) {
                if (j >= x.count || j >= y.count) {
                    first = std::min(first, time + (j < x.count ? deltaOf(x.data, x.count, j) : deltaOf(y.data, y.count, j)));
                    break;
                }
                uint32_t dx = deltaOf(x.data, x.count, j), dy = deltaOf(y.data, y.count, j);
                bool same = dx == dy;
                // Each list's own count locates its planes, as the lengths may differ.
                for (int32_t v = 0; same && v < valuePlanesOf(slot); ++v)
                    same = x.data[(3 + v) * size_t(x.count) + j] == y.data[(3 + v) * size_t(y.count) + j];
                if (!same) {
                    first = std::min(first, time + std::min(dx, dy));
                    break;
                }
                time += dx;
            }
        }
    }
    return first;
}

// The sizes must cover the whole images, since the compared part runs to their ends.
bool sameSounds(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB) {
    SongImage x{}, y{};
    if (!parseSongImage(a, x) || !parseSongImage(b, y)) return false;
    // The sounds are everything from the globals block on.
    size_t tailA = sizeA - size_t(x.globals - a), tailB = sizeB - size_t(y.globals - b);
    return tailA == tailB && std::memcmp(x.globals, y.globals, tailA) == 0;
}

void barBeatAt(const SongImage& song, uint32_t ticks, int32_t& bar, int32_t& beat) {
    uint64_t bars = 0;      // whole bars before the current meter's start
    uint32_t from = 0;      // ticks, where the current meter starts
    uint32_t numerator = 4, denominator = 4;
    uint32_t recordTime = 0;
    // Reads denominator afresh at each call, so it follows meter changes: with division 480, an
    // eighth-note beat is 240 ticks.
    auto beatTicks = [&] { return std::max<uint32_t>(1, song.timeDivision * 4 / std::max<uint32_t>(1, denominator)); };
    for (uint32_t i = 0; i < song.tempoCount; ++i) {
        TempoRecord record = readTempoRecord(song, i);
        recordTime += record.delta;
        // A record exactly at ticks already applies.
        if (recordTime > ticks) break;
        uint64_t barTicks = uint64_t(beatTicks()) * std::max<uint32_t>(1, numerator);
        // Rounds a started bar up: in 4/4 with division 480 a bar has 1920 ticks, so a record at
        // 2880 counts two bars and opens bar 3.
        bars += (recordTime - from + barTicks - 1) / barTicks;   // a meter change starts a bar
        from = recordTime;
        numerator = record.meterNumerator;
        denominator = record.meterDenominator;
    }
    uint64_t barTicks = uint64_t(beatTicks()) * std::max<uint32_t>(1, numerator);
    // Both results count from 1. If 3/4 starts at 2880 as bar 3, tick 3600 is 720 ticks in: still
    // bar 3, beat 2.
    bar = int32_t(bars + (ticks - from) / barTicks + 1);
    beat = int32_t((ticks - from) % barTicks / beatTicks() + 1);
}
