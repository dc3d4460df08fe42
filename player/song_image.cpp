// Walks a song image once and records where everything lies.
#include "player/song_image.h"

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
    view.tickDenominator = view.timeDivision * 10000u;
    view.maxTime = readU32(p + 4);
    view.tempoCount = readU32(p + 8);
    view.tempoRecords = p + 12;
    p += 12 + size_t(view.tempoCount) * 10;

    for (ChannelTrack& track : view.channels) {
        track.notes.count = readU32(p);
        if (track.notes.count == 0) {
            track = ChannelTrack{};   // no lists: counts 0, positions unset
            p += 4;
            continue;
        }
        p = takeList(p, track.notes, 5);
        p = takeList(p, track.programs, 4);
        p = takeList(p, track.pitchBends, 5);
        for (EventList& controller : track.controllers) p = takeList(p, controller, 4);
    }

    int32_t globalsSize = int32_t(readU32(p));
    if (globalsSize < 0 || globalsSize > 16384) return false;
    view.globals = p + 4;
    p += 4 + globalsSize;

    int32_t patchSize = int32_t(readU32(p));
    if (patchSize < 0 || patchSize > 1048576) return false;
    view.patchMap = p + 4;
    p += 4 + patchSize;

    uint32_t speechSize = readU32(p);
    if (speechSize == 0 || speechSize >= 8192) {
        view.speechBlock = nullptr;
        for (const char*& text : view.lyrics.texts) text = defaultLyric;
        return true;
    }
    view.speechBlock = p + 4;
    uint32_t textCount = readU32(view.speechBlock);
    // The table has 256 entries; texts beyond them cannot be reached and are not noted.
    for (uint32_t k = 0; k < 256; ++k)
        view.lyrics.texts[k] =
            k < textCount ? reinterpret_cast<const char*>(view.speechBlock + readU32(view.speechBlock + 4 + 4 * k))
                          : nullptr;
    return true;
}

TempoRecord readTempoRecord(const SongImage& view, uint32_t index) {
    const uint8_t* t = view.tempoRecords;
    uint32_t n = view.tempoCount;
    TempoRecord record;
    record.delta = uint32_t(t[index]) | uint32_t(t[n + index]) << 8 | uint32_t(t[2 * size_t(n) + index]) << 16;
    record.tempo = readU32(t + 3 * size_t(n) + 4 * size_t(index));
    record.meterNumerator = t[7 * size_t(n) + index];
    record.meterDenominator = t[8 * size_t(n) + index];
    record.meterAux = t[9 * size_t(n) + index];
    return record;
}
