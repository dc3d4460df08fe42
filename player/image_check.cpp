// Song image validation: bounds of every count, offset and length, the programs the song
// selects, and a dry run of the sequencer for stream sizes and tick intervals.
#include "player/image_check.h"

#include <cstdarg>
#include <cstdio>

#include "player/sequencer.h"
#include "player/song_image.h"
#include "synth/sound_program.h"

namespace {

// Walks a song image front to back and either accepts it or stops at the first problem, leaving
// that problem's offset and message with the caller. checkSongImage drives a Checker through the
// header, channel tracks, globals block, patch map and speech block, with a running offset that
// moves on past what has been checked. The order matters: the tracks record which programs the
// song selects, and the patch map check reads that record. The closing dry run is not given the
// image size, so it relies on the bounds proved before it.
constexpr uint32_t largestTimeDivision = 0xFFFFFFFFu / tickDenominatorScale;   // keeps tickDenominator in 32 bits
constexpr uint32_t largestTempo = 0xFFFFFFFFu / tickNumeratorScale;            // keeps tickNumerator in 32 bits

// Returns false in every case, so a check can record its problem and give up in one return
// statement. vsnprintf cuts a message that is too long for the array and still terminates it. The
// arguments pass through "..." unconverted, so callers must cast 64-bit values to match %llu or
// %lld.
bool refuse(ImageProblem& problem, uint64_t offset, const char* format, ...) {
    problem.offset = offset;
    va_list args;
    va_start(args, format);
    std::vsnprintf(problem.message, sizeof problem.message, format, args);
    va_end(args);
    return false;
}

// Counts the bytes a tick would write, without a limit, and remembers the event that
// first crosses the player's buffer.
struct CountingWriter {
    int64_t length;
    const uint8_t* crossing;
    // Answers true even past the limit, so the tick runs to its end and length holds the full
    // total for the message. The extra 1 makes the test strict: a 3-byte event that would exactly
    // fill the buffer already sets crossing. Only length decides whether dryRun refuses; crossing
    // just names the event.
    bool room(int32_t bytes, const uint8_t* event) {
        if (!crossing && length + bytes + 1 > commandBufferSize) crossing = event;
        return true;
    }
    void put(uint8_t) { ++length; }
};

const char* const controllerNames[7] = {"controller 1", "controller 2", "controller 3", "controller 4",
                                        "controller 5", "controller 6", "controller 7"};

// Holds the image bounds and what one check learns on the way. Methods return false once refuse
// has filled problem, and the caller must then stop, because later reads depend on the failed
// check.
struct Checker {
    const uint8_t* image;
    uint64_t size;
    ImageProblem& problem;
    // Filled by list while tracks runs and read by patchMap, so tracks has to finish first.
    bool programUsed[128];

    // Compares by subtraction so that no sum can wrap; testing offset first keeps size - offset
    // from going below zero. With size 100 and offset 98, 4 bytes fail because only 2 remain,
    // while 0 bytes at offset 100 pass.
    bool has(uint64_t offset, uint64_t bytes) const { return offset <= size && bytes <= size - offset; }

    // A u32 field at offset; refuses when it lies past the end.
    bool field(uint64_t offset, const char* what, uint32_t& value) {
        // On failure value keeps what it held. The offset is not moved, so callers step over the 4
        // bytes themselves.
        if (!has(offset, 4))
            return refuse(problem, offset, "%s at offset %llu runs past the end of the image (size %llu)", what,
                          (unsigned long long)offset, (unsigned long long)size);
        value = readU32(image + offset);
        return true;
    }

    // One event list at offset (count field first); steps offset past it.
    bool list(uint64_t& offset, int32_t channel, const char* name, uint32_t planes, bool programs,
              bool notes = false) {
        uint32_t count = 0;
        char what[96];
        std::snprintf(what, sizeof what, "%s list of channel %d", name, channel + 1);
        if (!field(offset, what, count)) return false;
        // Kept for the messages, which name the list by its count field while offset moves on to
        // the events.
        uint64_t start = offset;
        offset += 4;
        // The product is taken in 64 bits: a count of 0x40000000 with 4 planes would wrap to 0 in
        // 32 bits and pass. This one test covers every read in the loop below, provided planes is
        // at least 4, since the value byte at 3 * count + j is read for every kind of list.
        if (!has(offset, uint64_t(count) * planes))
            return refuse(problem, start, "%s at offset %llu (%u events) runs past the end of the image (size %llu)",
                          what, (unsigned long long)start, count, (unsigned long long)size);
        const uint8_t* data = image + offset;
        uint64_t time = 0;
        uint8_t program = 0, note = 0;
        for (uint32_t j = 0; j < count; ++j) {
            uint32_t delta = readTimeDelta(data + j, count);
            // Deltas add up in 64 bits and the sum is tested after each one, so it cannot wrap
            // before the test sees it.
            time += delta;
            if (time > 0xFFFFFFFFu)
                return refuse(problem, offset + j, "%s at offset %llu: event %u lies beyond tick 4294967295", what,
                              (unsigned long long)start, j);
            // The sequencer's "no pending event" time: an event there would never be played.
            if (time == noTime)
                return refuse(problem, offset + j, "%s at offset %llu: event %u lies at tick 4294967295, the end mark",
                              what, (unsigned long long)start, j);
            // A note in the same tick as the one before it is written without its status byte,
            // so its note byte starts a message: with bit 7 set the engine would take it for a
            // status byte and read the rest of the stream out of step, past its end.
            note = uint8_t(note + data[3 * uint64_t(count) + j]);
            // The first event has no note before it, so a delta of 0 there is no reason to refuse.
            if (notes && j > 0 && delta == 0 && (note & 0x80))
                return refuse(problem, offset + 3 * uint64_t(count) + j,
                              "%s at offset %llu: event %u has note %u in the same tick as the note before it; "
                              "notes there must be 0..127",
                              what, (unsigned long long)start, j, note);
            if (programs) {
                // Values are stored as differences modulo 256 and plane by plane: with 5 events,
                // the value of event 2 is at data[17]. A running program of 5 followed by a stored
                // 253 gives 258, which wraps to 2.
                program = uint8_t(program + data[3 * uint64_t(count) + j]);
                // The mask keeps the index inside the 128 flags; a running value of 130 marks
                // program 2.
                programUsed[program & 0x7F] = true;
            }
        }
        offset += uint64_t(count) * planes;
        return true;
    }

    bool header() {
        uint32_t timeDivision = 0, tempoCount = 0, ignored = 0;
        // The song length is read only to prove that its bytes exist; its value is not judged
        // here.
        if (!field(0, "time division", timeDivision) || !field(4, "song length", ignored) ||
            !field(8, "tempo count", tempoCount))
            return false;
        // Needs its own test, because the upper bound below would let 0 through.
        if (timeDivision == 0) return refuse(problem, 0, "time division at offset 0 is 0");
        if (timeDivision > largestTimeDivision)
            return refuse(problem, 0, "time division %u at offset 0 is above the largest usable %u", timeDivision,
                          largestTimeDivision);
        // Has to come before the loop, which reads both the time planes and the tempo values
        // without further bounds checks.
        if (!has(imageHeaderBytes, uint64_t(tempoCount) * tempoRecordBytes))
            return refuse(problem, 8, "tempo records at offset 12 (%u records) run past the end of the image (size %llu)",
                          tempoCount, (unsigned long long)size);
        const uint8_t* t = image + imageHeaderBytes;
        uint64_t n = tempoCount, time = 0;
        for (uint64_t i = 0; i < n; ++i) {
            time += readTimeDelta(t + i, n);
            if (time > 0xFFFFFFFFu)
                return refuse(problem, 12 + i, "tempo record %llu at offset %llu lies beyond tick 4294967295",
                              (unsigned long long)i, (unsigned long long)(12 + i));
            if (time == noTime)
                return refuse(problem, 12 + i, "tempo record %llu at offset %llu lies at tick 4294967295, the end mark",
                              (unsigned long long)i, (unsigned long long)(12 + i));
            // The tempos follow the three time planes as whole 4-byte values, not split into
            // planes. With 2 records, the tempo of record 1 is at 3 * 2 + 4 * 1 = 10 bytes from
            // the first record.
            uint32_t tempo = readU32(t + 3 * n + 4 * i);
            if (tempo > largestTempo)
                return refuse(problem, 12 + 3 * n + 4 * i,
                              "tempo record %llu at offset %llu: %u microseconds per beat is above the largest usable %u",
                              (unsigned long long)i, (unsigned long long)(12 + 3 * n + 4 * i), tempo, largestTempo);
        }
        return true;
    }

    bool tracks(uint64_t& offset) {
        for (int32_t c = 0; c < 16; ++c) {
            uint32_t noteCount = 0;
            char what[48];
            std::snprintf(what, sizeof what, "track of channel %d", c + 1);
            if (!field(offset, what, noteCount)) return false;
            // A channel without notes is just this zero count: no program, bend or controller
            // lists follow, so only 4 bytes are stepped over. For any other count the offset stays
            // put, because list reads the same field again as its own count.
            if (noteCount == 0) {
                offset += 4;
                continue;
            }
            // The lists lie back to back, and each call leaves offset at the next count field.
            // This order and the controller loop after it therefore have to match the image
            // layout; a swapped pair would read one list with the other's plane count.
            if (!list(offset, c, "note", noteListPlanes, false, true) ||
                !list(offset, c, "program", programListPlanes, true) ||
                !list(offset, c, "pitch-bend", pitchBendListPlanes, false))
                return false;
            for (const char* name : controllerNames)
                if (!list(offset, c, name, controllerListPlanes, false)) return false;
        }
        return true;
    }

    // A block with a u32 size in front, accepted up to largest bytes; steps offset past it.
    bool block(uint64_t& offset, const char* what, bool (*accepted)(uint64_t), int64_t largest,
               uint32_t& blockSize) {
        if (!field(offset, what, blockSize)) return false;
        // The accepted function alone decides; largest only supplies the upper end quoted in the
        // message. The size is printed as signed, so 0xFFFFFFFF shows as -1.
        if (!accepted(blockSize))
            return refuse(problem, offset, "%s at offset %llu: size %d is outside 0..%lld", what,
                          (unsigned long long)offset, int32_t(blockSize), (long long)largest);
        if (!has(offset + 4, blockSize))
            return refuse(problem, offset, "%s at offset %llu (%u bytes) runs past the end of the image (size %llu)",
                          what, (unsigned long long)offset, blockSize, (unsigned long long)size);
        // Moves only on success, and past the size field too, so a caller that needs the start of
        // the block must save offset before the call.
        offset += 4 + uint64_t(blockSize);
        return true;
    }

    // The table has no length of its own: it must hold an entry for every program the song
    // selects and end before the bytes of any of those programs begin.
    bool patchMap(uint64_t start, uint32_t mapSize) {
        programUsed[0] = true;   // every channel starts on program 0
        const uint8_t* map = image + start;
        uint32_t highest = 0;
        for (uint32_t program = 0; program < 128; ++program)
            if (programUsed[program]) highest = program;
        // Entries are 4 bytes and indexed by program, so a highest program of 5 needs 24 bytes,
        // even if some programs below it go unused.
        uint64_t tableEnd = 4 * uint64_t(highest) + 4;
        if (tableEnd > mapSize)
            return refuse(problem, start - 4,
                          "patch map at offset %llu (%u bytes) has no table entry for program %u, which the song uses",
                          (unsigned long long)(start - 4), mapSize, highest);
        for (uint32_t program = 0; program <= highest; ++program) {
            // The entry of an unused program may hold anything, as it is never followed.
            if (!programUsed[program]) continue;
            uint64_t entry = start + 4 * uint64_t(program);
            uint64_t at = readU32(map + 4 * program);
            // A program starting inside the table would mean that the later entries are really
            // program bytes. With highest 5 the table ends at 24, so a program at 20 would overlap
            // entry 5.
            if (at < tableEnd)
                return refuse(problem, start - 4,
                              "patch map at offset %llu has no table entry for program %u, which the song uses "
                              "(program %u starts at map offset %llu)",
                              (unsigned long long)(start - 4), highest, program, (unsigned long long)at);
            // Comes before the next line so that the two bytes read there are known to lie in the
            // map. The start was widened to 64 bits, so adding to it cannot wrap.
            if (at + programFixedBytes > mapSize)
                return refuse(problem, entry,
                              "program %u at patch map offset %llu runs past the end of the patch map (%u bytes)",
                              program, (unsigned long long)at, mapSize);
            uint32_t maxPoly = map[at + programMaxPolyByte], modCount = map[at + programModCountByte];
            if (at + programFixedBytes + modulationEntryBytes * uint64_t(modCount) > mapSize)
                return refuse(problem, start + at + programModCountByte,
                              "program %u at patch map offset %llu: its %u modulation entries run past the end of the "
                              "patch map (%u bytes)",
                              program, (unsigned long long)at, modCount, mapSize);
            if (maxPoly == 0)
                return refuse(problem, start + at + programMaxPolyByte, "program %u at patch map offset %llu has maxPoly 0", program,
                              (unsigned long long)at);
        }
        return true;
    }

    // Takes the offset by value and does not report where the block ends; nothing after the block
    // is examined.
    bool speechBlock(uint64_t offset) {
        uint32_t blockSize = 0;
        if (!field(offset, "speech block", blockSize)) return false;
        if (!speechBlockPresent(blockSize)) return true;   // absent: the default lyric everywhere
        uint64_t start = offset + 4;
        if (!has(start, blockSize))
            return refuse(problem, offset, "speech block at offset %llu (%u bytes) runs past the end of the image (size %llu)",
                          (unsigned long long)offset, blockSize, (unsigned long long)size);
        if (blockSize < 4)
            return refuse(problem, offset, "speech block at offset %llu is %u bytes, too short for its text count",
                          (unsigned long long)offset, blockSize);
        const uint8_t* block = image + start;
        uint32_t textCount = readU32(block);
        // The count itself takes 4 bytes and each offset 4 more, so 3 texts need a block of at
        // least 16 bytes.
        if (4 + 4 * uint64_t(textCount) > blockSize)
            return refuse(problem, start, "speech block at offset %llu: the offsets of its %u texts run past its %u bytes",
                          (unsigned long long)offset, textCount, blockSize);
        // Only the first texts reach the lyric table.
        for (uint32_t k = 0; k < textCount && k < lyricTableSize; ++k) {
            uint32_t at = readU32(block + 4 + 4 * k);
            bool ended = false;
            // Offsets count from the block's first byte after its size field. One at or past the
            // end skips the loop entirely, leaves ended false and is refused like a text without
            // its zero byte.
            for (uint64_t i = at; i < blockSize && !ended; ++i) ended = block[i] == 0;
            if (!ended)
                return refuse(problem, start + 4 + 4 * uint64_t(k),
                              "lyric text %u at speech block offset %u does not end inside the speech block (%u bytes)",
                              k, at, blockSize);
        }
        return true;
    }

    // Runs the sequencer and the transport's interval arithmetic over the whole song.
    bool dryRun() {
        // parseSongImage receives no size, so this may run only after all the bounds checks have
        // passed.
        SongImage view;
        if (!parseSongImage(image, view)) return refuse(problem, 0, "image does not parse");
        Sequencer sequencer;
        sequencer.reset(view);
        // Lives outside the loop so that it persists from one tickInterval call to the next across
        // the song.
        uint32_t tickRemainder = 0;
        while (sequencer.nextDueTime != noTime) {
            CountingWriter writer{0, nullptr};
            sequencer.tick(writer);
            if (writer.length > commandBufferSize) {
                uint64_t at = uint64_t(writer.crossing - image);
                return refuse(problem, at,
                              "the tick at time %u would write %lld command bytes, more than %d (event at offset %llu)",
                              sequencer.currentTime, (long long)writer.length, commandBufferSize,
                              (unsigned long long)at);
            }
            // After the last event there is no gap to measure; the end mark minus the current time
            // would be taken for a huge interval.
            if (sequencer.nextDueTime == noTime) break;
            // Kept in 64 bits so that an interval too long for 32 bits is seen and refused instead
            // of being cut short.
            uint64_t samples = tickInterval(sequencer.nextDueTime - sequencer.currentTime, sequencer.tickNumerator,
                                            view.tickDenominator, tickRemainder);
            if (samples > 0xFFFFFFFFu) {
                uint64_t at = uint64_t(sequencer.dueEvent() - image);
                return refuse(problem, at,
                              "the gap from tick %u to tick %u is %llu samples, more than 32 bits (event at offset %llu)",
                              sequencer.currentTime, sequencer.nextDueTime, (unsigned long long)samples,
                              (unsigned long long)at);
            }
        }
        return true;
    }
};

} // namespace

// The image must be readable for size bytes. On success problem is left with offset 0 and an empty
// message.
bool checkSongImage(const uint8_t* image, uint64_t size, ImageProblem& problem) {
    problem.offset = 0;
    problem.message[0] = 0;
    Checker check{image, size, problem, {}};
    uint64_t offset = imageHeaderBytes;
    if (!check.header()) return false;
    // The tempo count can be read again without a test, because header has proved that the field
    // and all its records are inside the image.
    offset += tempoRecordBytes * uint64_t(readU32(image + 8));
    if (!check.tracks(offset)) return false;
    uint32_t globalsSize = 0, patchSize = 0;
    uint64_t globalsAt = offset;
    if (!check.block(offset, "globals block", globalsSizeAccepted, maxGlobalsBytes, globalsSize)) return false;
    // Sets a lower limit besides the accepted range, as the block must hold at least
    // globalsBlockBytes.
    if (globalsSize < uint32_t(globalsBlockBytes))
        return refuse(problem, globalsAt, "globals block at offset %llu is %u bytes, fewer than %d",
                      (unsigned long long)globalsAt, globalsSize, globalsBlockBytes);
    uint64_t patchAt = offset;
    if (!check.block(offset, "patch map", patchMapSizeAccepted, maxPatchMapBytes, patchSize)) return false;
    // The 4 skips the size field, since program offsets count from the first byte of the table.
    if (!check.patchMap(patchAt + 4, patchSize)) return false;
    if (!check.speechBlock(offset)) return false;
    return check.dryRun();
}
