// The song's length: its ticks run through the sequencer with a writer that only counts.
#include "player/song_length.h"

#include "player/sequencer.h"

namespace {

// Takes nothing but keeps the command buffer's room rule, so the ticks split as the
// player's do.
struct CountingWriter {
    int32_t length;
    bool room(int32_t bytes, const uint8_t*) const { return length + bytes + 1 <= commandBufferSize; }
    void put(uint8_t) { ++length; }
};

} // namespace

uint64_t songEndFrame(const SongImage& song, int32_t sampleRate) {
    Sequencer sequencer{};
    sequencer.reset(song);
    TickClock clock{sampleRate, 0, 0};
    uint64_t frame = 0;
    for (;;) {
        CountingWriter writer{0};
        sequencer.tick(writer);
        if (sequencer.nextDueTime == noTime) return frame;
        uint64_t samples = clock.interval(sequencer.nextDueTime - sequencer.currentTime, sequencer.tickNumerator,
                                          song.tickDenominator);
        frame += samples > 0xFFFFFFFFu ? 0xFFFFFFFFu : samples;
    }
}
