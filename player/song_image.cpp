// Walks a song image once and records where everything lies.
#include "player/song_image.h"

// Finds the parts of a song image in one forward walk, where each count or size gives the start of
// the next part, so the reads must keep the layout's order. The view points into the image, which
// must outlive it. Tempo records are decoded on demand from the view, and songSeconds sums them to
// turn ticks into time.
const char defaultLyric[] = " ";

namespace {

// Notes the list at p and steps past it: count events of 3 time and planes - 3 value bytes.
const uint8_t* takeList(const uint8_t* p, EventList& list, uint32_t planes) {
    list.count = readU32(p);
    list.data = p + 4;
    return p + 4 + size_t(list.count) * planes;
}

} // namespace

bool parseSongImage(const uint8_t* image, SongImage& view) {
    const uint8_t* p = image;
    view.timeDivision = readU32(p);
    view.tickDenominator = view.timeDivision * tickDenominatorScale;
    view.maxTime = readU32(p + 4);
    view.tempoCount = readU32(p + 8);
    view.tempoRecords = p + imageHeaderBytes;
    p += imageHeaderBytes + size_t(view.tempoCount) * tempoRecordBytes;

    for (ChannelTrack& track : view.channels) {
        // Only a peek: takeList reads the count again. A zero count is the channel's whole track,
        // 4 bytes with no other lists after it.
        track.notes.count = readU32(p);
        if (track.notes.count == 0) {
            track = ChannelTrack{};   // no lists: counts 0, positions unset
            p += 4;
            continue;
        }
        p = takeList(p, track.notes, noteListPlanes);
        p = takeList(p, track.programs, programListPlanes);
        p = takeList(p, track.pitchBends, pitchBendListPlanes);
        for (EventList& controller : track.controllers) p = takeList(p, controller, controllerListPlanes);
    }

    view.globalsSize = readU32(p);
    if (!globalsSizeAccepted(view.globalsSize)) return false;
    view.globals = p + 4;
    p += 4 + size_t(view.globalsSize);

    view.patchMapSize = readU32(p);
    if (!patchMapSizeAccepted(view.patchMapSize)) return false;
    view.patchMap = p + 4;
    p += 4 + size_t(view.patchMapSize);

    uint32_t speechSize = readU32(p);
    // A size at or over the limit lands here too; nothing follows this block, so p need not step
    // past it.
    if (!speechBlockPresent(speechSize)) {
        view.speechBlock = nullptr;
        view.speechBlockSize = 0;
        for (const char*& text : view.lyrics.texts) text = defaultLyric;
        return true;
    }
    view.speechBlock = p + 4;
    view.speechBlockSize = speechSize;
    // Text offsets count from this word, not from the image start; the offset of text 2 is at byte
    // 12 of the block.
    uint32_t textCount = readU32(view.speechBlock);
    // Texts beyond the table's entries cannot be reached and are not noted.
    for (uint32_t k = 0; k < lyricTableSize; ++k)
        view.lyrics.texts[k] =
            k < textCount ? reinterpret_cast<const char*>(view.speechBlock + readU32(view.speechBlock + 4 + 4 * k))
                          : nullptr;
    return true;
}

// The tempos are whole u32s between the byte planes: with 3 records, record 1 has its delta at
// bytes 1, 4 and 7, its tempo at 13 and its meter at 22, 25 and 28.
TempoRecord readTempoRecord(const SongImage& view, uint32_t index) {
    const uint8_t* t = view.tempoRecords;
    uint32_t n = view.tempoCount;
    TempoRecord record;
    record.delta = readTimeDelta(t + index, n);
    record.tempo = readU32(t + 3 * size_t(n) + 4 * size_t(index));
    record.meterNumerator = t[7 * size_t(n) + index];
    record.meterDenominator = t[8 * size_t(n) + index];
    record.meterAux = t[9 * size_t(n) + index];
    return record;
}

// At 480 ticks per beat, with one record of tempo 250000 at tick 960, tick 1440 gives 1.0 + 0.25 =
// 1.25 seconds.
double songSeconds(const SongImage& view, uint64_t ticks) {
    double seconds = 0.0;
    uint64_t from = 0, recordTime = 0;
    uint32_t tempo = defaultTempo;
    for (uint32_t i = 0; i < view.tempoCount; ++i) {
        TempoRecord record = readTempoRecord(view, i);
        recordTime += record.delta;
        // Stopping here keeps from at or below ticks, so the unsigned subtraction in the return
        // cannot wrap.
        if (recordTime >= ticks) break;
        seconds += double(recordTime - from) * tempo / (1e6 * view.timeDivision);
        from = recordTime;
        tempo = record.tempo;
    }
    return seconds + double(ticks - from) * tempo / (1e6 * view.timeDivision);
}
