// The C interface: engines that play song images and host events through the song player,
// with the offline renderer's stop rule. Uses no language runtime beyond the memory block
// routines, so the static Windows library links into programs without one.
#include "canto/canto.h"

#include <bit>
#include <cstring>

#include "lib/engine_handle.h"
#include "output/sample_convert.h"
#include "player/image_check.h"
#include "player/song_image.h"
#include "player/song_length.h"
#include "player/song_player.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace {

// The figure is 10 to the power of -90/20, about 0.0000316 of full scale.
constexpr float silenceLevel = 3.1622777e-5f;   // -90 dBFS
constexpr int32_t maxTailSeconds = 30;          // after the last tick, silent or not
// Must stay a power of two: the alignment test and the rounding in canto_create both use
// engineAlignment - 1 as a bit mask.
constexpr int32_t engineAlignment = 16;

const char noEngineText[] = "no engine";

// Appends text to the engine's message, cut at its size.
struct MessageWriter {
    // The buffer must hold errorTextSize bytes; length counts the characters so far without the
    // closing zero.
    char* text;
    int32_t length;
    // Stopping at errorTextSize - 1 leaves room for the closing zero, which is written after each
    // piece, so the text is a valid string at any point. A null s adds nothing.
    void put(const char* s) {
        for (; s && *s && length < errorTextSize - 1; ++s) text[length++] = *s;
        text[length] = 0;
    }
    // Digits come out lowest first and are turned round: 120 is collected as 0, 2, 1. A 64-bit
    // number has at most 20 digits, so 24 bytes hold them and the closing zero.
    void put(uint64_t number) {
        char digits[24];
        int32_t n = 0;
        // The test comes after the first digit, so that zero is written as "0" and not as nothing.
        do {
            digits[n++] = char('0' + number % 10);
            number /= 10;
        } while (number > 0);
        char reversed[24];
        for (int32_t i = 0; i < n; ++i) reversed[i] = digits[n - 1 - i];
        reversed[n] = 0;
        put(reversed);
    }
};

// Called only at the end of a successful load. Other calls that succeed leave the previous
// failure's message readable.
void clearError(canto_engine* e) {
    e->error[0] = 0;
    e->errorOffset = -1;
}

// Compares bit patterns: with the sign bit masked off, the order of floats is the order of their
// bits as integers. The result cannot depend on the floating-point mode, and an infinity or NaN
// counts as sound. Both channels must be below the level.
bool silent(const float* frame) {
    const uint32_t level = std::bit_cast<uint32_t>(silenceLevel);
    return (std::bit_cast<uint32_t>(frame[0]) & 0x7FFFFFFFu) < level &&
           (std::bit_cast<uint32_t>(frame[1]) & 0x7FFFFFFFu) < level;
}

// The player and engine brought back to the song start with the engine's settings.
void restart(canto_engine* e) {
    // Seed, mute mask and rate are kept in the handle and handed over again on every load and
    // seek, before the image is opened.
    if (e->seeded) e->player.engine.setNoiseSeed(e->seed);
    else e->player.engine.clearNoiseSeed();
    e->player.engine.setMuteMask(e->muteMask);
    e->player.setSampleRate(e->sampleRate);
    e->player.open(e->image);
    e->player.play();
    // The image is also read here for what the handle itself needs: the master effect settings and
    // the frame of the last event.
    SongImage view;
    parseSongImage(e->image, view);
    // Puts the image's own settings back, which is why values from canto_set_globals last only
    // until the next load or seek.
    std::memcpy(e->globals, view.globals, sizeof e->globals);
    e->songEnd = songEndFrame(view, e->sampleRate);
    e->position = 0;
    e->quietFrames = 0;
    e->finished = false;
    // Queued events carry frames counted from the old start, so they would fire at the wrong place
    // once position is back at 0.
    e->queue.clear();
    e->pedals = SustainPedals{};
}

// Raw MIDI goes through the sustain pedals (the engine takes no controller 64) on its way to
// the engine; the commands of one message, a pedal's release at the most, fit the buffer.
void applyMidi(canto_engine* e, const uint8_t* stream) {
    // With M = 3 * maxMessages, the buffer holds 4M bytes. It is sent on once length reaches 3M,
    // so at most 3M - 1 bytes wait when the next message adds up to M, and the end byte still fits
    // in the last place.
    uint8_t out[4 * 3 * SustainPedals::maxMessages];
    int32_t length = 0;
    auto add = [&](uint8_t status, uint8_t data1, uint8_t data2) {
        out[length++] = status;
        out[length++] = data1;
        if (channelDataBytes(status) == 2) out[length++] = data2;
    };
    // Each message must start with its own status byte and the stream must end in 0xFD; running
    // status is not understood here.
    for (const uint8_t* p = stream; *p != 0xFD;) {
        const int32_t data = channelDataBytes(*p);
        // The third byte is read only for messages with two data bytes; after a shorter one that
        // place already belongs to the next message or the end byte.
        const uint8_t message[3] = {p[0], p[1], data == 2 ? p[2] : uint8_t(0)};
        p += 1 + data;
        e->pedals.take(message, add);
        if (length + 3 * SustainPedals::maxMessages + 1 > int32_t(sizeof out) || *p == 0xFD) {
            out[length] = 0xFD;
            // The pedals may hold back everything they were given, and then there is nothing to
            // send.
            if (length > 0) e->player.engine.processCommands(out);
            length = 0;
        }
    }
}

// Raw MIDI passes through the pedals, while engine commands go straight to the engine. A reset in
// the commands must be followed by the settings in force and by lifted pedals, or the handle's
// state would no longer match the engine's.
void applyEvent(canto_engine* e, const QueuedEvent& event) {
    if (event.midi) {
        applyMidi(e, e->queue.bytes + event.start);
        return;
    }
    e->player.engine.processCommands(e->queue.bytes + event.start);
    if (event.reset) {
        e->player.engine.setGlobals(e->globals);
        e->pedals = SustainPedals{};
    }
}

// The one render path: song, host events at their frames, and the stop rule. Returns the
// frames of music written to out (interleaved); fewer than asked only when it has ended.
size_t renderInterleaved(canto_engine* e, float* out, size_t frames) {
    if (e->mode == EngineMode::empty || e->finished) return 0;
    const bool stopping = e->mode == EngineMode::song && e->stopAtEnd;
    const uint64_t silenceFrames = uint64_t(e->sampleRate);
    // The hard limit for tails that never fall silent: at 44,100 Hz it lies 1,323,000 frames after
    // the last event.
    const uint64_t stopAt = e->songEnd + uint64_t(maxTailSeconds) * uint64_t(e->sampleRate);
    int32_t applied = 0;
    size_t done = 0;
    while (done < frames) {
        // Takes every event due by now before rendering on. The loop stops at the first later
        // event, so it relies on the queue being in frame order.
        while (applied < e->queue.count && e->queue.events[applied].frame <= e->position)
            applyEvent(e, e->queue.events[applied++]);
        // The block ends at the next event, so that each takes effect on its exact frame. With
        // 1,024 frames asked at position 1,000 and an event at 1,300, the loop renders 300 frames,
        // applies the event, then renders 724.
        uint64_t chunk = frames - done;
        if (applied < e->queue.count && e->queue.events[applied].frame - e->position < chunk)
            chunk = e->queue.events[applied].frame - e->position;
        if (stopping && stopAt - e->position < chunk) chunk = stopAt - e->position;
        // Keeps the count well inside the int32_t that the player takes; the outer loop fetches
        // the rest.
        if (chunk > (1u << 20)) chunk = 1u << 20;
        float* block = out + 2 * done;
        e->player.render(block, int32_t(chunk));
        // How much of the block counts as music. Samples past it may already be in the buffer, and
        // the callers overwrite or ignore them.
        uint64_t kept = chunk;
        if (stopping) {
            // Frame by frame from the last tick on, so where it stops does not depend on the
            // sizes of the render calls.
            uint64_t f = e->position > e->songEnd ? e->position : e->songEnd;
            for (; f < e->position + chunk; ++f) {
                // The run of quiet frames is kept in the engine, so it continues across blocks and
                // calls, and one louder frame starts it again from 0. At 44,100 Hz the song ends
                // on the 44,100th quiet frame in a row.
                e->quietFrames = silent(block + 2 * (f - e->position)) ? e->quietFrames + 1 : 0;
                if (e->quietFrames >= silenceFrames) {
                    // The frame that completes the run is still counted: if it is the tenth of the
                    // block, 10 frames are kept.
                    kept = f + 1 - e->position;
                    e->finished = true;
                    break;
                }
            }
        }
        e->position += kept;
        done += size_t(kept);
        if (stopping && e->position >= stopAt) e->finished = true;
        if (e->finished) break;
    }
    // Only the applied events go. Later ones hold absolute frames, so they stay correct for the
    // next call without adjustment.
    e->queue.drop(applied);
    return done;
}

// Renders through the scratch buffer, handing each block to store(block, offset, count).
template <typename Store>
size_t renderConverted(canto_engine* e, size_t frames, Store store) {
    size_t done = 0;
    while (done < frames) {
        size_t n = frames - done < size_t(scratchFrames) ? frames - done : size_t(scratchFrames);
        size_t got = renderInterleaved(e, e->scratch, n);
        // Stored before the short count is tested, so the last partial block reaches the caller
        // too.
        store(e->scratch, done, got);
        done += got;
        // Fewer frames than asked means that the song has ended or nothing is loaded, so asking
        // again would bring nothing.
        if (got < n) break;
    }
    return done;
}

// Any refusal other than a full queue counts as a bad argument; the message is the queue's own
// text, and no offset is given.
int32_t queueResult(canto_engine* e, QueueResult result) {
    if (result == QueueResult::ok) return CANTO_OK;
    return engineFail(e, result == QueueResult::full ? CANTO_ERROR_QUEUE_FULL : CANTO_ERROR_ARGUMENT, -1,
                      e->queue.problem);
}

} // namespace

void* allocateBytes(uint64_t size) {
    // An allocation of zero bytes may legally return null, which callers would take for running
    // out of memory.
    if (size == 0) size = 1;
    // Where size_t is 32 bits, a larger size is refused here instead of being cut to a small one
    // by the cast.
    if (size > uint64_t(~size_t(0))) return nullptr;
#if defined(_WIN32)
    return HeapAlloc(GetProcessHeap(), 0, size_t(size));
#else
    return std::malloc(size_t(size));
#endif
}

// Takes only memory from allocateBytes, since the two must use the same heap; that includes images
// handed over with ImageStorage::adopt.
void releaseBytes(void* bytes) {
    if (!bytes) return;
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, bytes);
#else
    std::free(bytes);
#endif
}

// Returns the code it was given, so that a caller can record the failure and return in one
// statement. With offsetName "byte", offset 1234 gives "byte 1234: " before the text; a negative
// offset leaves that prefix out.
int32_t engineFail(canto_engine* e, int32_t code, int64_t offset, const char* text, const char* text2,
                   const char* offsetName) {
    MessageWriter writer{e->error, 0};
    e->error[0] = 0;
    if (offset >= 0) {
        writer.put(offsetName);
        writer.put(" ");
        writer.put(uint64_t(offset));
        writer.put(": ");
    }
    writer.put(text);
    writer.put(text2);
    e->errorOffset = offset;
    return code;
}

int32_t engineLoadImage(canto_engine* e, const uint8_t* bytes, uint64_t size, ImageStorage storage, bool instrument,
                        bool checked) {
    ImageProblem problem;
    if (!checked && !checkSongImage(bytes, size, problem)) {
        // Adopted bytes belong to the engine from the call on, so they are released even when the
        // image is refused.
        if (storage == ImageStorage::adopt) releaseBytes(const_cast<uint8_t*>(bytes));
        return engineFail(e, CANTO_ERROR_IMAGE, int64_t(problem.offset), problem.message);
    }
    // Stays null for an image used in place, so that neither the next load nor canto_destroy frees
    // the caller's bytes.
    uint8_t* owned = nullptr;
    if (storage == ImageStorage::copy) {
        owned = static_cast<uint8_t*>(allocateBytes(size));
        if (!owned) return engineFail(e, CANTO_ERROR_MEMORY, -1, "out of memory for the song image");
        std::memcpy(owned, bytes, size_t(size));
        bytes = owned;
    } else if (storage == ImageStorage::adopt) {
        owned = const_cast<uint8_t*>(bytes);
    }
    // Everything that can fail is behind us, so a failed load has left the old image playing.
    // Copying before this release also lets a caller load a copy of the bytes canto_image
    // returned.
    releaseBytes(e->ownedImage);
    e->ownedImage = owned;
    e->image = bytes;
    e->imageSize = size;
    e->mode = instrument ? EngineMode::instrument : EngineMode::song;
    // Needs the new image pointer already in the handle, since it opens and parses e->image.
    restart(e);
    clearError(e);
    return CANTO_OK;
}

extern "C" {

uint32_t canto_version(void) { return CANTO_VERSION_NUMBER; }
const char* canto_version_string(void) { return CANTO_VERSION_STRING; }

size_t canto_engine_size(void) { return sizeof(canto_engine); }

canto_engine* canto_create_in(void* memory, size_t size, int sample_rate) {
    // Adding 15 as a mask picks out the low four address bits, which must all be zero.
    if (!memory || size < sizeof(canto_engine) || (reinterpret_cast<uintptr_t>(memory) & (engineAlignment - 1)) != 0)
        return nullptr;
    if (sample_rate < CANTO_MIN_SAMPLE_RATE || sample_rate > CANTO_MAX_SAMPLE_RATE) return nullptr;
    static_assert(alignof(canto_engine) <= engineAlignment);
    // The engine is made by zeroing, with no constructor run, so each member must be valid as zero
    // bytes or be set below. The null allocation left here tells canto_destroy that the memory is
    // the caller's.
    std::memset(memory, 0, sizeof(canto_engine));
    canto_engine* e = static_cast<canto_engine*>(memory);
    e->sampleRate = sample_rate;
    e->stopAtEnd = true;
    e->errorOffset = -1;
    return e;
}

canto_engine* canto_create(int sample_rate) {
    // Checked before allocating, so that canto_create_in cannot refuse below: its result is used
    // without a null test.
    if (sample_rate < CANTO_MIN_SAMPLE_RATE || sample_rate > CANTO_MAX_SAMPLE_RATE) return nullptr;
    void* allocation = allocateBytes(sizeof(canto_engine) + engineAlignment);
    if (!allocation) return nullptr;
    // Rounds up to the next multiple of 16: 0x1008 becomes 0x1010. At most 15 bytes are skipped,
    // which the extra engineAlignment bytes cover.
    uintptr_t at = (reinterpret_cast<uintptr_t>(allocation) + engineAlignment - 1) & ~uintptr_t(engineAlignment - 1);
    canto_engine* e = canto_create_in(reinterpret_cast<void*>(at), sizeof(canto_engine), sample_rate);
    // The unrounded address is the one the heap must get back.
    e->allocation = allocation;
    return e;
}

void canto_destroy(canto_engine* e) {
    if (!e) return;
    // The image goes first because its pointer is stored inside the engine, whose own memory is
    // released last.
    releaseBytes(e->ownedImage);
    e->ownedImage = nullptr;
    releaseBytes(e->allocation);
}

const char* canto_last_error(const canto_engine* e) { return e ? e->error : noEngineText; }

int64_t canto_last_error_offset(const canto_engine* e) { return e ? e->errorOffset : -1; }

void canto_set_seed(canto_engine* e, uint32_t seed) {
    if (!e) return;
    e->seeded = true;
    e->seed = seed;
    // Applies at once; the stored copy lets restart begin the same sequence again.
    e->player.engine.setNoiseSeed(seed);
}

int canto_load_image(canto_engine* e, const void* bytes, size_t size) {
    // Without an engine there is nowhere to keep a message, so only the code is returned.
    if (!e) return CANTO_ERROR_ARGUMENT;
    if (!bytes) return engineFail(e, CANTO_ERROR_ARGUMENT, -1, "no image bytes");
    return engineLoadImage(e, static_cast<const uint8_t*>(bytes), size, ImageStorage::copy, false);
}

int canto_load_image_in_place(canto_engine* e, const void* bytes, size_t size) {
    if (!e) return CANTO_ERROR_ARGUMENT;
    if (!bytes) return engineFail(e, CANTO_ERROR_ARGUMENT, -1, "no image bytes");
    return engineLoadImage(e, static_cast<const uint8_t*>(bytes), size, ImageStorage::inPlace, false);
}

const void* canto_image(const canto_engine* e, size_t* size) {
    if (size) *size = e && e->image ? size_t(e->imageSize) : 0;
    return e ? e->image : nullptr;
}

size_t canto_render_f32(canto_engine* e, float* interleaved, size_t frames) {
    if (!e || !interleaved) return 0;
    size_t done = renderInterleaved(e, interleaved, frames);
    // Clears from the last counted frame on, including anything rendered past the point where the
    // song stopped.
    std::memset(interleaved + 2 * done, 0, sizeof(float) * 2 * (frames - done));
    return done;
}

size_t canto_render_f32_split(canto_engine* e, float* left, float* right, size_t frames) {
    if (!e || !left || !right) return 0;
    // The player renders interleaved, so separate channels are picked out of the scratch buffer
    // block by block.
    size_t done = renderConverted(e, frames, [left, right](const float* block, size_t at, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            left[at + i] = block[2 * i];
            right[at + i] = block[2 * i + 1];
        }
    });
    std::memset(left + done, 0, sizeof(float) * (frames - done));
    std::memset(right + done, 0, sizeof(float) * (frames - done));
    return done;
}

size_t canto_render_s16(canto_engine* e, int16_t* interleaved, size_t frames) {
    if (!e || !interleaved) return 0;
    size_t done = renderConverted(e, frames, [interleaved](const float* block, size_t at, size_t count) {
        for (size_t i = 0; i < 2 * count; ++i) interleaved[2 * at + i] = convertSample(block[i], 32768.0f);
    });
    std::memset(interleaved + 2 * done, 0, sizeof(int16_t) * 2 * (frames - done));
    return done;
}

size_t canto_render_s16_split(canto_engine* e, int16_t* left, int16_t* right, size_t frames) {
    if (!e || !left || !right) return 0;
    size_t done = renderConverted(e, frames, [left, right](const float* block, size_t at, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            left[at + i] = convertSample(block[2 * i], 32768.0f);
            right[at + i] = convertSample(block[2 * i + 1], 32768.0f);
        }
    });
    std::memset(left + done, 0, sizeof(int16_t) * (frames - done));
    std::memset(right + done, 0, sizeof(int16_t) * (frames - done));
    return done;
}

void canto_set_stop_at_end(canto_engine* e, int stop) {
    if (e) e->stopAtEnd = stop != 0;
}

void canto_set_midi_sustain(canto_engine* e, int hold) {
    if (e) e->midiSustain = hold != 0;
}

int canto_send_midi(canto_engine* e, uint32_t frame_offset, const uint8_t* bytes, size_t size) {
    if (!e) return CANTO_ERROR_ARGUMENT;
    if (!bytes && size > 0) return engineFail(e, CANTO_ERROR_ARGUMENT, -1, "no MIDI bytes");
    // The offset becomes an absolute frame here: 100 sent at position 44,100 is queued for 44,200.
    // It therefore outlasts any number of shorter render calls.
    return queueResult(e, e->queue.pushMidi(e->position + frame_offset, bytes, int64_t(size)));
}

int canto_send_commands(canto_engine* e, uint32_t frame_offset, const uint8_t* bytes, size_t size) {
    if (!e) return CANTO_ERROR_ARGUMENT;
    if (!bytes && size > 0) return engineFail(e, CANTO_ERROR_ARGUMENT, -1, "no command bytes");
    return queueResult(e, e->queue.pushCommands(e->position + frame_offset, bytes, int64_t(size)));
}

int canto_seek(canto_engine* e, uint64_t frame) {
    if (!e) return CANTO_ERROR_ARGUMENT;
    if (e->mode != EngineMode::song) return engineFail(e, CANTO_ERROR_NO_SONG, -1, "no song to seek in");
    // Also clears the queue, so the silent run below plays the song's own events only.
    restart(e);
    while (e->position < frame) {
        uint64_t n = frame - e->position < uint64_t(scratchFrames) ? frame - e->position : uint64_t(scratchFrames);
        // A short block means that the song ended before the target, and the position stays at
        // that end.
        if (renderInterleaved(e, e->scratch, size_t(n)) < n) break;
    }
    return CANTO_OK;
}

uint64_t canto_song_length(const canto_engine* e) { return e && e->mode == EngineMode::song ? e->songEnd : 0; }

uint64_t canto_position(const canto_engine* e) { return e ? e->position : 0; }

int canto_song_playing(const canto_engine* e) {
    return e && e->mode == EngineMode::song && e->player.snapshot().playing ? 1 : 0;
}

int canto_voice_count(const canto_engine* e, int channel) {
    if (!e || e->mode == EngineMode::empty || channel < -1 || channel >= CANTO_CHANNELS) return 0;
    // Entries 0 to 15 are the channels and entry 16 is the total, which channel -1 selects.
    int32_t counts[17];
    e->player.engine.getVoiceCounts(counts);
    return counts[channel < 0 ? 16 : channel];
}

void canto_set_mute_mask(canto_engine* e, uint32_t mask) {
    if (!e) return;
    // Bits above channel 15 are dropped: 0x1FFFF reads back as 0xFFFF.
    e->muteMask = mask & 0xFFFFu;
    e->player.engine.setMuteMask(e->muteMask);
}

uint32_t canto_mute_mask(const canto_engine* e) { return e ? e->muteMask : 0; }

int canto_set_globals(canto_engine* e, const uint8_t* bytes, size_t size) {
    if (!e) return CANTO_ERROR_ARGUMENT;
    if (!bytes || size != CANTO_GLOBALS_BYTES)
        return engineFail(e, CANTO_ERROR_ARGUMENT, -1, "the master effect settings are 22 bytes");
    // All bytes are tested before any is stored, so a refused call changes nothing. The index of
    // the first bad byte becomes the error offset.
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] > 127) return engineFail(e, CANTO_ERROR_ARGUMENT, int64_t(i), "master effect byte above 127");
    if (e->mode == EngineMode::empty) return engineFail(e, CANTO_ERROR_NO_SONG, -1, "nothing loaded");
    // This copy is also what applyEvent restores after a reset command.
    std::memcpy(e->globals, bytes, size);
    e->player.engine.setGlobals(e->globals);
    return CANTO_OK;
}

int canto_get_globals(const canto_engine* e, uint8_t* bytes, size_t size) {
    // The engine is const here, so failures return a code and leave the stored message alone.
    if (!e || !bytes || size != CANTO_GLOBALS_BYTES) return CANTO_ERROR_ARGUMENT;
    if (e->mode == EngineMode::empty) return CANTO_ERROR_NO_SONG;
    std::memcpy(bytes, e->globals, size);
    return CANTO_OK;
}

} // extern "C"
