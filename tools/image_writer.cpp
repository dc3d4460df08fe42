// Packs absolute-time event lists into the planar, delta-coded song image.
#include "tools/image_writer.h"

#include <algorithm>
#include <cstring>

namespace ImageWriter {

// The low byte goes first: 500000 is 0x0007A120 and is stored as 20 A1 07 00.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Writes all offsets in a first pass and the texts in a second, so both loops must agree on each
// text's length. For "la" and "doo" the count is 2, the offsets are 12 and 15, and the block is 19
// bytes long.
std::vector<uint8_t> speechBlock(const std::vector<std::string>& texts) {
    std::vector<uint8_t> block;
    putU32(block, uint32_t(texts.size()));
    // The first text starts behind the 4-byte count and one 4-byte offset per text.
    uint32_t offset = uint32_t(4 + 4 * texts.size());
    for (const std::string& text : texts) {
        putU32(block, offset);
        // The extra byte is the zero that ends each text.
        offset += uint32_t(text.size() + 1);
    }
    for (const std::string& text : texts) {
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
    }
    return block;
}

namespace {

template <class Event>
std::vector<Event> sortedByTime(const std::vector<Event>& events) {
    // Sorts a copy, so the caller's song stays as it was. The sort must be stable: a note-off and
    // a note-on at the same tick would otherwise be free to change places.
    std::vector<Event> sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Event& a, const Event& b) { return a.time < b.time; });
    return sorted;
}

// The three time planes of a list; false when two successive events lie too far apart.
template <class Event>
bool putTimePlanes(std::vector<uint8_t>& out, const std::vector<Event>& events) {
    // Every delta is gathered first because the output is by plane: all low bytes, then all middle
    // bytes, then all high bytes. Events at ticks 0 and 300 have deltas 0 and 300 (0x12C), stored
    // as 00 2C, 00 01, 00 00.
    std::vector<uint32_t> deltas;
    uint32_t previous = 0;
    for (const Event& e : events) {
        // Needs a list in time order, since an earlier time would wrap around in unsigned
        // arithmetic. The first delta counts from tick 0.
        uint32_t delta = e.time - previous;
        if (delta > maxTimeDelta) return false;
        deltas.push_back(delta);
        previous = e.time;
    }
    for (int plane = 0; plane < 3; ++plane)
        for (uint32_t delta : deltas) out.push_back(uint8_t(delta >> (8 * plane)));
    return true;
}

// One value plane: each byte is the difference to the previous event's value, mod 256.
template <class Event, class Get>
void putValuePlane(std::vector<uint8_t>& out, const std::vector<Event>& events, Get get) {
    // Starts from 0, so the first byte is the value itself. Notes 60, 64, 62 become 60, 4, 254,
    // where 254 stands for -2 mod 256.
    uint8_t previous = 0;
    for (const Event& e : events) {
        uint8_t value = get(e);
        out.push_back(uint8_t(value - previous));
        previous = value;
    }
}

// channel counts from 0, as in the arrays, but messages count from 1.
std::string listName(int channel, const char* list) {
    return std::string(list) + " list of channel " + std::to_string(channel + 1);
}

} // namespace

// Takes the maximum over every event instead of the last element, because the lists may still be
// unsorted. Events of channels without notes count as well, although writeSongImage leaves them
// out of the image.
uint32_t lastEventTime(const SongData& song) {
    uint32_t last = 0;
    auto consider = [&last](const auto& events) {
        for (const auto& e : events) last = std::max(last, e.time);
    };
    consider(song.tempos);
    for (const ChannelEvents& channel : song.channels) {
        consider(channel.notes);
        consider(channel.programs);
        consider(channel.pitchBends);
        for (const auto& controller : channel.controllers) consider(controller);
    }
    return last;
}

WriteResult writeSongImage(const SongData& song) {
    WriteResult result;
    // Empties the partly built image, so that a caller finds either an image or an error. The
    // returned value is a copy of result.
    auto fail = [&result](std::string message) {
        result.image.clear();
        result.error = std::move(message);
        return result;
    };
    if (song.timeDivision == 0) return fail("time division is 0");
    if (!globalsSizeAccepted(song.globals.size()))
        return fail("globals block is larger than " + std::to_string(maxGlobalsBytes) + " bytes");
    if (!patchMapSizeAccepted(song.patchMap.size()))
        return fail("patch map is larger than " + std::to_string(maxPatchMapBytes) + " bytes");
    if (song.lyrics.size() > lyricTableSize) return fail("more than " + std::to_string(lyricTableSize) + " lyric texts");

    // out is the result's own image, so everything appended below is already in place when result
    // is returned. The order of the appends is the format: a reader finds each part only by the
    // counts before it.
    std::vector<uint8_t>& out = result.image;
    putU32(out, song.timeDivision);
    putU32(out, song.maxTime ? *song.maxTime : lastEventTime(song));

    std::vector<TempoEvent> tempos = sortedByTime(song.tempos);
    putU32(out, uint32_t(tempos.size()));
    if (!putTimePlanes(out, tempos)) return fail("a tempo record lies more than 16777215 ticks after the one before it (or the song start)");
    // Only the times of tempo records are delta-coded. The tempos follow as whole u32 values and
    // the meter bytes as one plain plane per field.
    for (const TempoEvent& t : tempos) putU32(out, t.tempo);
    for (const TempoEvent& t : tempos) out.push_back(t.meterNumerator);
    for (const TempoEvent& t : tempos) out.push_back(t.meterDenominator);
    for (const TempoEvent& t : tempos) out.push_back(t.meterAux);

    auto tooFar = [](const std::string& list) {
        return list + " has an event more than 16777215 ticks after the one before it (or the song start)";
    };
    for (int c = 0; c < 16; ++c) {
        const ChannelEvents& channel = song.channels[size_t(c)];
        if (channel.notes.empty()) {
            // A note count of 0 is the channel's whole record: no further counts follow, and the
            // reader goes straight on to the next channel. What the channel held besides is
            // counted as dropped.
            putU32(out, 0);
            result.droppedEvents += uint32_t(channel.programs.size() + channel.pitchBends.size());
            for (const auto& controller : channel.controllers)
                result.droppedEvents += uint32_t(controller.size());
            continue;
        }
        // Every list is laid out alike: count, three time planes, then one plane per value byte.
        // The lists come as notes, programs, bends and controllers 1 to 7.
        std::vector<NoteEvent> notes = sortedByTime(channel.notes);
        putU32(out, uint32_t(notes.size()));
        if (!putTimePlanes(out, notes)) return fail(tooFar(listName(c, "note")));
        putValuePlane(out, notes, [](const NoteEvent& e) { return e.note; });
        putValuePlane(out, notes, [](const NoteEvent& e) { return e.velocity; });

        std::vector<ValueEvent> programs = sortedByTime(channel.programs);
        putU32(out, uint32_t(programs.size()));
        if (!putTimePlanes(out, programs)) return fail(tooFar(listName(c, "program")));
        putValuePlane(out, programs, [](const ValueEvent& e) { return e.value; });

        std::vector<PitchBendEvent> bends = sortedByTime(channel.pitchBends);
        putU32(out, uint32_t(bends.size()));
        if (!putTimePlanes(out, bends)) return fail(tooFar(listName(c, "pitch-bend")));
        putValuePlane(out, bends, [](const PitchBendEvent& e) { return e.first; });
        putValuePlane(out, bends, [](const PitchBendEvent& e) { return e.second; });

        for (int k = 0; k < 7; ++k) {
            std::vector<ValueEvent> values = sortedByTime(channel.controllers[size_t(k)]);
            // An empty list still writes its count of 0, so a channel with notes has seven
            // controller counts whatever it uses.
            putU32(out, uint32_t(values.size()));
            if (!putTimePlanes(out, values))
                return fail(tooFar(listName(c, ("controller " + std::to_string(k + 1)).c_str())));
            putValuePlane(out, values, [](const ValueEvent& e) { return e.value; });
        }
    }

    putU32(out, uint32_t(song.globals.size()));
    out.insert(out.end(), song.globals.begin(), song.globals.end());
    putU32(out, uint32_t(song.patchMap.size()));
    out.insert(out.end(), song.patchMap.begin(), song.patchMap.end());

    if (song.lyrics.empty()) {
        // A size of 0 stands for no speech block.
        putU32(out, 0);
        return result;
    }
    // The texts are zero-terminated in the block, so a zero inside one would cut it short for the
    // reader.
    for (const std::string& text : song.lyrics)
        if (text.find('\0') != std::string::npos) return fail("a lyric text contains a zero byte");
    std::vector<uint8_t> speech = speechBlock(song.lyrics);
    // A block too large would be read as absent.
    if (!speechBlockPresent(speech.size()))
        return fail("lyric texts need " + std::to_string(speechBlockLimit) + " bytes or more");
    // The size stands in front of the block and outside it; the offsets within the block do not
    // count these four bytes.
    putU32(out, uint32_t(speech.size()));
    out.insert(out.end(), speech.begin(), speech.end());
    return result;
}

} // namespace ImageWriter
