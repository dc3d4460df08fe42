// Sequencer rewind and message helpers; the tick itself lives in the header.
#include "player/sequencer.h"

// Places the list cursors and the tempo position on their first event and sets nextDueTime to the
// earliest of those times, which is where the first tick runs. The sequencer keeps pointers to the
// song and into its bytes, so both must outlive it.
void Sequencer::reset(const SongImage& song) {
    image = &song;
    nextDueTime = noTime;
    currentTime = 0;
    tempoIndex = 0;
    tempoNextTime = 0;
    if (song.tempoCount > 0) {
        tempoNextTime = readTempoRecord(song, 0).delta;
        nextDueTime = tempoNextTime;
    }
    for (int32_t c = 0; c < 16; ++c) {
        const ChannelTrack& track = song.channels[c];
        const EventList* lists[slotCount] = {&track.programs};
        for (int32_t k = 0; k < 7; ++k) lists[firstControllerSlot + k] = &track.controllers[k];
        lists[pitchBendSlot] = &track.pitchBends;
        lists[noteSlot] = &track.notes;
        for (int32_t slot = 0; slot < slotCount; ++slot) {
            ListCursor& list = cursors[c][slot];
            list = ListCursor{};
            // A channel without notes has unset lists, so its cursors stay zeroed and are never
            // pending; tick skips such channels too.
            if (track.notes.count == 0) continue;
            list.position = lists[slot]->data;
            list.count = lists[slot]->count;
            if (list.pending()) {
                list.nextTime = list.delta();
                if (list.nextTime < nextDueTime) nextDueTime = list.nextTime;
            }
        }
    }
    tickNumerator = defaultTempo * tickNumeratorScale;
}

const uint8_t* Sequencer::dueEvent() const {
    for (int32_t c = 0; c < 16; ++c)
        for (const ListCursor& list : cursors[c])
            if (list.pending() && list.nextTime == nextDueTime) return list.position;
    // Reached only when no list event is due, so a list event wins a tie.
    if (tempoIndex < image->tempoCount && tempoNextTime == nextDueTime) return image->tempoRecords + tempoIndex;
    return nullptr;
}
