/* The C interface from C, linked against the shared library: loading and its refusals,
 * rendering in every form, events at frame offsets, the live instrument, transport and
 * state, and two engines on two threads.
 * usage: c_api_test SOURCE_DIR */
#include <canto/canto.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs the library's C interface through one test after another, each with engines of its own.
   main first fills the shared bank text and song image, from which the tests load. Rendered audio
   is compared byte for byte, which works because engines expected to match get the same seed.
   engineWithTinySong, renderAll and playTimed do the repeated work of building and collecting such
   renders. A failed check is counted here and the run goes on; at the end main turns the total
   into the exit status. */
static int failures;
static const char *sourceDir;

/* Wrapped in do-while so that it is one statement, also after an if without braces. The condition
   is evaluated exactly once and is not compiled out in any build, so calls with effects can stand
   in it. The count has no lock, so the macro belongs on the main thread only. */
#define CHECK(condition)                                                                         \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            fprintf(stderr, "%s:%d: %s: CHECK(%s) failed\n", __FILE__, __LINE__, __func__, #condition); \
            ++failures;                                                                          \
        }                                                                                        \
    } while (0)

typedef struct {
    unsigned char *bytes;
    size_t size;
} Blob;

/* The caller frees bytes. A file that cannot be read ends the whole program with status 1, as the
   tests depend on it. The extra zero after the last byte is not counted in size. */
static Blob readFile(const char *relative) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", sourceDir, relative);
    Blob blob = {NULL, 0};
    FILE *file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(1);
    }
    fseek(file, 0, SEEK_END);
    blob.size = (size_t)ftell(file);
    fseek(file, 0, SEEK_SET);
    blob.bytes = malloc(blob.size + 1);
    if (fread(blob.bytes, 1, blob.size, file) != blob.size) exit(1);
    blob.bytes[blob.size] = 0;
    fclose(file);
    return blob;
}

/* A format 0 MIDI file: 480 ticks per beat, 120 beats per minute, middle C and the E above
 * on channel 1 for one beat (22,050 frames). */
static const unsigned char tinyMidi[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
    'M', 'T', 'r', 'k', 0, 0, 0, 28,
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   /* tempo 500,000 us per beat */
    0x00, 0x90, 60, 100, 0x00, 0x90, 64, 100,
    0x83, 0x60, 0x80, 60, 0, 0x00, 0x80, 64, 0,   /* after 480 ticks */
    0x00, 0xFF, 0x2F, 0x00};

static Blob bank;
static Blob songImage;

/* Equal seeds make two such engines render the same samples. A failed load is counted, but the
   engine is still returned, and the caller destroys it either way. */
static canto_engine *engineWithTinySong(void) {
    canto_engine *e = canto_create(44100);
    canto_set_seed(e, 7);
    CHECK(canto_load_midi(e, tinyMidi, sizeof tinyMidi, (const char *)bank.bytes, bank.size) == CANTO_OK);
    return e;
}

/* Collects stereo frames until a render comes back short, which marks the end of the song and its
   tail; with stopping at the end switched off it would not return. The caller frees the buffer. */
static float *renderAll(canto_engine *e, size_t block, size_t *frames) {
    size_t capacity = 1 << 16, used = 0;
    float *out = malloc(sizeof(float) * 2 * capacity);
    for (;;) {
        /* One doubling is enough as long as block is no larger than the first capacity of 65,536
           frames. With blocks of 4,096 the buffer first grows when used reaches 65,536. */
        if (used + block > capacity) out = realloc(out, sizeof(float) * 2 * (capacity *= 2));
        size_t got = canto_render_f32(e, out + 2 * used, block);
        used += got;
        if (got < block) break;
    }
    *frames = used;
    return out;
}

static int silentFrames(const float *frames, size_t count) {
    for (size_t i = 0; i < 2 * count; ++i)
        if (frames[i] != 0.0f) return 0;
    return 1;
}

static void testVersionAndCreate(void) {
    CHECK(canto_version() == CANTO_VERSION_NUMBER);
    CHECK(strcmp(canto_version_string(), CANTO_VERSION_STRING) == 0);
    const int badRates[] = {-1, 0, CANTO_MIN_SAMPLE_RATE - 1, CANTO_MAX_SAMPLE_RATE + 1};
    for (size_t i = 0; i < sizeof badRates / sizeof badRates[0]; ++i) CHECK(canto_create(badRates[i]) == NULL);
    CHECK(strcmp(canto_last_error(NULL), "no engine") == 0);
    canto_destroy(NULL);

    canto_engine *e = canto_create(48000);
    float block[2 * 64];
    /* Fills the block with large non-zero floats, so that silence afterwards proves the call wrote
       zeros although it returned 0 frames. */
    memset(block, 0x7F, sizeof block);
    CHECK(canto_render_f32(e, block, 64) == 0);   /* nothing loaded: silence */
    CHECK(silentFrames(block, 64));
    CHECK(canto_song_length(e) == 0 && canto_voice_count(e, -1) == 0);
    CHECK(canto_seek(e, 10) == CANTO_ERROR_NO_SONG);
    uint8_t globals[CANTO_GLOBALS_BYTES] = {0};
    CHECK(canto_set_globals(e, globals, sizeof globals) == CANTO_ERROR_NO_SONG);
    canto_destroy(e);

    /* Memory given by the caller: too small or misaligned is refused. */
    size_t size = canto_engine_size();
    /* aligned_alloc wants a multiple of the alignment, so the size is rounded up: 1,000 would give
       1,040. The 32 spare bytes keep an engine placed at memory + 8 inside the allocation. */
    unsigned char *memory = aligned_alloc(16, (size + 32 + 15) / 16 * 16);
    CHECK(canto_create_in(memory, size - 1, 44100) == NULL);
    CHECK(canto_create_in(memory + 8, size, 44100) == NULL);
    e = canto_create_in(memory, size, 44100);
    CHECK(e != NULL);
    /* The engine plays from the given bytes instead of a copy, as the pointer comparison below
       shows, so songImage must outlive it. */
    CHECK(canto_load_image_in_place(e, songImage.bytes, songImage.size) == CANTO_OK);
    size_t imageSize = 0;
    CHECK(canto_image(e, &imageSize) == songImage.bytes && imageSize == songImage.size);
    CHECK(canto_render_f32(e, block, 64) == 64);
    canto_destroy(e);
    free(memory);
}

/* The built-in song's MIDI file and bank import to the very image the build embeds. */
static void testImportIsTheTools(void) {
    Blob midi = readFile("data/song.mid");
    canto_engine *e = canto_create(44100);
    CHECK(canto_load_midi(e, midi.bytes, midi.size, (const char *)bank.bytes, bank.size) == CANTO_OK);
    size_t size = 0;
    /* The image belongs to the engine, so it is compared before canto_destroy. The size is checked
       first to keep memcmp within both buffers. */
    const void *image = canto_image(e, &size);
    CHECK(size == songImage.size && memcmp(image, songImage.bytes, size) == 0);
    canto_destroy(e);
    free(midi.bytes);
}

/* canto_set_midi_sustain: a file whose pedal holds a note's off from tick 24 to 72 imports as
 * the file with the off at 72, and without it as the file with the off at 24. */
static void testImportedSustain(void) {
    /* The delta times 0x18 and 0x30 are 24 and 48 ticks: the off comes at 24 and the pedal lifts
       at 72. The two files below also end at tick 72, so the length of the note is what tells them
       apart. */
    static const unsigned char held[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 20,
        0x00, 0x90, 60, 100, 0x00, 0xB0, 64, 127, 0x18, 0x80, 60, 0, 0x30, 0xB0, 64, 0, 0x00, 0xFF, 0x2F, 0x00};
    static const unsigned char late[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
        0x00, 0x90, 60, 100, 0x48, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    static const unsigned char early[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
        0x00, 0x90, 60, 100, 0x18, 0x80, 60, 0, 0x30, 0xFF, 0x2F, 0x00};
    struct {
        const unsigned char *midi;
        size_t size;
        int hold;
    } loads[] = {{held, sizeof held, 1}, {late, sizeof late, 0}, {held, sizeof held, 0}, {early, sizeof early, 0}};
    unsigned char *images[4];
    size_t sizes[4];
    for (int i = 0; i < 4; ++i) {
        canto_engine *e = canto_create(44100);
        /* Set before the load, because it steers how the import places the note-offs. */
        canto_set_midi_sustain(e, loads[i].hold);
        CHECK(canto_load_midi(e, loads[i].midi, loads[i].size, (const char *)bank.bytes, bank.size) == CANTO_OK);
        const void *image = canto_image(e, &sizes[i]);
        images[i] = malloc(sizes[i]);
        memcpy(images[i], image, sizes[i]);
        canto_destroy(e);
    }
    CHECK(sizes[0] == sizes[1] && memcmp(images[0], images[1], sizes[0]) == 0);
    CHECK(sizes[2] == sizes[3] && memcmp(images[2], images[3], sizes[2]) == 0);
    /* Without this, late and early files that imported alike would let both checks above pass with
       the setting doing nothing. */
    CHECK(sizes[0] != sizes[2] || memcmp(images[0], images[2], sizes[0]) != 0);
    for (int i = 0; i < 4; ++i) free(images[i]);
}

/* At any rate the song keeps its tempo: its one beat lasts half a second, and its last
 * event comes on that frame. */
static void testRates(void) {
    const int rates[] = {22050, 44100, 48000, 96000};
    for (size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i) {
        canto_engine *e = canto_create(rates[i]);
        CHECK(canto_load_midi(e, tinyMidi, sizeof tinyMidi, (const char *)bank.bytes, bank.size) == CANTO_OK);
        CHECK(canto_song_length(e) == (uint64_t)rates[i] / 2);
        float frame[2];
        /* Single frames, so the loop stops on the exact frame where the song stops playing; the
           second condition ends it if a render returns nothing. */
        while (canto_song_playing(e) && canto_render_f32(e, frame, 1) == 1) {}
        CHECK(canto_position(e) == (uint64_t)rates[i] / 2);
        size_t frames;
        free(renderAll(e, 4096, &frames));
        /* What is left is the tail and the closing second of silence, hence more than one second;
           a tail that did not die away would break the upper bound of 31. */
        CHECK(frames > (size_t)rates[i] && frames < (size_t)rates[i] * 31);
        canto_destroy(e);
    }
}

/* Each damaged input is refused with its code, an offset and a message naming it, and
 * leaves the engine playing what it had. */
static void testRefusedInput(void) {
    canto_engine *e = engineWithTinySong();
    size_t size;
    const unsigned char *good = canto_image(e, &size);
    unsigned char *image = malloc(size);
    memcpy(image, good, size);

    /* A size below the full one cuts the image; otherwise a value overwrites a byte. In the last
       row byte 10 lies inside the count that begins at byte 8, so the error points at 8. */
    struct {
        const char *what;
        size_t size;        /* bytes of the damaged image given */
        size_t at;          /* byte overwritten, when value >= 0 */
        int value;
        int64_t offset;     /* expected error offset, -2 = any */
    } damagedImages[] = {
        {"empty", 0, 0, -1, -2},
        {"cut inside the header", 7, 0, -1, -2},
        {"cut before its end", size - 1, 0, -1, -2},
        {"time division 0", size, 0, 0, 0},
        {"tempo count past the end", size, 10, 0x7F, 8},
    };
    for (size_t i = 0; i < sizeof damagedImages / sizeof damagedImages[0]; ++i) {
        unsigned char *copy = malloc(size);
        memcpy(copy, image, size);
        if (damagedImages[i].value >= 0) {
            /* Clears all four bytes of the time division, as a single cleared byte could leave it
               non-zero. */
            if (damagedImages[i].at == 0) memset(copy, 0, 4);
            else copy[damagedImages[i].at] = (unsigned char)damagedImages[i].value;
        }
        int result = canto_load_image(e, copy, damagedImages[i].size);
        CHECK(result == CANTO_ERROR_IMAGE);
        int64_t offset = canto_last_error_offset(e);
        char prefix[32];
        /* The prefix is built from the offset the engine reports, so message and number must agree
           in each row, also where the expected offset is open. */
        snprintf(prefix, sizeof prefix, "byte %lld: ", (long long)offset);
        CHECK(offset >= 0 && strncmp(canto_last_error(e), prefix, strlen(prefix)) == 0);
        if (damagedImages[i].offset >= 0) CHECK(offset == damagedImages[i].offset);
        if (result != CANTO_ERROR_IMAGE) fprintf(stderr, "  damaged image: %s\n", damagedImages[i].what);
        free(copy);
    }

    unsigned char midi[sizeof tinyMidi];
    /* Byte 21 is the low byte of the track length, raised from 28 to 200 while only 28 bytes
       follow. The row that is cut short writes 'M' over the same 'M', so the missing 6 bytes are
       its only damage. */
    struct {
        const char *what;
        size_t size;
        size_t at;
        unsigned char value;
        int code;
    } damagedSongs[] = {
        {"not a MIDI file", sizeof tinyMidi, 0, 'X', CANTO_ERROR_MIDI},
        {"track cut short", sizeof tinyMidi - 6, 0, 'M', CANTO_ERROR_MIDI},
        {"track longer than the file", sizeof tinyMidi, 21, 200, CANTO_ERROR_MIDI},
    };
    for (size_t i = 0; i < sizeof damagedSongs / sizeof damagedSongs[0]; ++i) {
        memcpy(midi, tinyMidi, sizeof midi);
        midi[damagedSongs[i].at] = damagedSongs[i].value;
        int result = canto_load_midi(e, midi, damagedSongs[i].size, (const char *)bank.bytes, bank.size);
        CHECK(result == damagedSongs[i].code);
        CHECK(canto_last_error(e)[0] != 0);
        if (result != damagedSongs[i].code)
            fprintf(stderr, "  damaged song: %s: %d %s\n", damagedSongs[i].what, result, canto_last_error(e));
        if (damagedSongs[i].code == CANTO_ERROR_MIDI) CHECK(canto_last_error_offset(e) >= 0);
    }

    /* For a bank the error offset is a line number counted from 1, not a byte position. The same
       text must also be refused when it comes along with a valid song. */
    struct {
        const char *text;
        int64_t line;
    } damagedBanks[] = {
        {"[program.0]\nmaxPoly = 4\nnoSuchParameter = 1\n", 3},
        {"[globals]\nreverb.time = 300\n", 2},
        {"[program.0\n", 1},
    };
    for (size_t i = 0; i < sizeof damagedBanks / sizeof damagedBanks[0]; ++i) {
        const char *text = damagedBanks[i].text;
        CHECK(canto_load_bank(e, text, strlen(text)) == CANTO_ERROR_BANK);
        CHECK(canto_last_error_offset(e) == damagedBanks[i].line);
        CHECK(strncmp(canto_last_error(e), "line ", 5) == 0);
        CHECK(canto_load_midi(e, tinyMidi, sizeof tinyMidi, text, strlen(text)) == CANTO_ERROR_BANK);
    }
    /* This bank is valid on its own, so the refusal comes from matching it against the song. */
    const char lacksProgram0[] = "[program.5]\nmaxPoly = 2\n";   /* the song plays program 0 */
    CHECK(canto_load_midi(e, tinyMidi, sizeof tinyMidi, lacksProgram0, strlen(lacksProgram0)) == CANTO_ERROR_BANK);
    CHECK(strstr(canto_last_error(e), "program") != NULL);

    /* Still the tiny song, from where it was. */
    CHECK(canto_song_length(e) == 22050);
    size_t frames;
    float *after = renderAll(e, 4096, &frames);
    /* A fresh engine with the same seed is the yardstick: a refused load that had moved the
       position or used up random numbers would show in the samples. */
    canto_engine *fresh = engineWithTinySong();
    size_t freshFrames;
    float *expected = renderAll(fresh, 4096, &freshFrames);
    CHECK(frames == freshFrames && memcmp(after, expected, sizeof(float) * 2 * frames) == 0);
    free(after);
    free(expected);
    free(image);
    canto_destroy(fresh);
    canto_destroy(e);
}

/* One render, any block size, any form: the same samples, ending on the same frame. */
static void testRenderForms(void) {
    canto_engine *e = engineWithTinySong();
    size_t frames;
    float *reference = renderAll(e, 1000, &frames);
    CHECK(frames > 22050 + 44100 && frames < 22050 + 30 * 44100);   /* the tail, then 1 s of silence */
    CHECK(canto_render_f32(e, reference, 0) == 0 && canto_song_playing(e) == 0);
    canto_destroy(e);

    e = engineWithTinySong();
    size_t again;
    float *byOne = renderAll(e, 1, &again);
    CHECK(again == frames && memcmp(byOne, reference, sizeof(float) * 2 * frames) == 0);
    free(byOne);
    canto_destroy(e);

    e = engineWithTinySong();
    float *left = malloc(sizeof(float) * (frames + 500)), *right = malloc(sizeof(float) * (frames + 500));
    /* Asks for 500 frames more than there are: the return value, not the request, tells where the
       song ended. */
    CHECK(canto_render_f32_split(e, left, right, frames + 500) == frames);
    int same = 1;
    for (size_t i = 0; i < frames; ++i) same &= left[i] == reference[2 * i] && right[i] == reference[2 * i + 1];
    CHECK(same);
    canto_destroy(e);

    e = engineWithTinySong();
    int16_t *pcm = malloc(sizeof(int16_t) * 2 * frames);
    int16_t *pcmLeft = malloc(sizeof(int16_t) * frames), *pcmRight = malloc(sizeof(int16_t) * frames);
    CHECK(canto_render_s16(e, pcm, frames) == frames);
    canto_destroy(e);
    e = engineWithTinySong();
    CHECK(canto_render_s16_split(e, pcmLeft, pcmRight, frames) == frames);
    int peak = 0;
    same = 1;
    for (size_t i = 0; i < frames; ++i) {
        same &= pcm[2 * i] == pcmLeft[i] && pcm[2 * i + 1] == pcmRight[i];
        /* Scales to 16 bits and drops the fraction. The tolerance of 1 leaves room for other
           rounding and for full scale, where 1.0 gives 32,768 but the type ends at 32,767. */
        long expectedLeft = (long)(reference[2 * i] * 32768.0f);
        same &= labs(expectedLeft - pcm[2 * i]) <= 1;
        if (abs(pcm[2 * i]) > peak) peak = abs(pcm[2 * i]);
    }
    /* The peak makes sure that real sound was compared, as near silence would pass the tolerance
       too. */
    CHECK(same && peak > 1000);
    canto_destroy(e);

    /* Past the end on request: tails and then silence, as long as asked. */
    e = engineWithTinySong();
    canto_set_stop_at_end(e, 0);
    float *longer = malloc(sizeof(float) * 2 * (frames + 44100));
    CHECK(canto_render_f32(e, longer, frames + 44100) == frames + 44100);
    CHECK(memcmp(longer, reference, sizeof(float) * 2 * frames) == 0);
    CHECK(canto_position(e) == frames + 44100);
    canto_destroy(e);
    free(longer);
    free(left);
    free(right);
    free(pcm);
    free(pcmLeft);
    free(pcmRight);
    free(reference);
}

/* Seeking lands bit for bit where an uninterrupted render is; equal seeds repeat. */
static void testSeek(void) {
    canto_engine *e = canto_create(44100);
    canto_set_seed(e, 1);
    CHECK(canto_load_image(e, songImage.bytes, songImage.size) == CANTO_OK);
    enum { whole = 3 * 44100 + 77, part = 5000 };
    float *reference = malloc(sizeof(float) * 2 * whole);
    CHECK(canto_render_f32(e, reference, whole) == whole);
    /* The last target is 127,377, so its 5,000 frames end exactly with the reference at 132,377.
       After the first round the position is 5,000, so the seek to 1 goes backwards and the one to
       44,100 forwards. */
    const uint64_t targets[] = {0, 1, 44100, whole - part};
    float *seeked = malloc(sizeof(float) * 2 * part);
    for (size_t i = 0; i < sizeof targets / sizeof targets[0]; ++i) {
        CHECK(canto_seek(e, targets[i]) == CANTO_OK);
        CHECK(canto_position(e) == targets[i]);
        CHECK(canto_render_f32(e, seeked, part) == part);
        CHECK(memcmp(seeked, reference + 2 * targets[i], sizeof(float) * 2 * part) == 0);
    }
    CHECK(canto_song_playing(e) == 1);
    /* Keeps the sum below from comparing 0 with 0. */
    CHECK(canto_voice_count(e, -1) > 0);
    int sum = 0;
    for (int c = 0; c < CANTO_CHANNELS; ++c) sum += canto_voice_count(e, c);
    CHECK(sum == canto_voice_count(e, -1));
    /* Beyond the end: clamped to where rendering ends. */
    CHECK(canto_seek(e, UINT64_C(1) << 40) == CANTO_OK);
    /* The tail can be reached by seeking too, so the clamped position lies past the song's length,
       and nothing is left to render. */
    CHECK(canto_position(e) > canto_song_length(e) && canto_render_f32(e, seeked, part) == 0);
    free(seeked);
    free(reference);
    canto_destroy(e);
}

/* An event at offset k of a render lands where rendering k frames and then sending it at
 * offset 0 puts it, also when the offset reaches into a later render call. */
static void testEventOffsets(void) {
    const uint8_t noteOn[] = {0x91, 67, 110};
    const uint8_t more[] = {0xC1, 3, 0x91, 69, 90};
    enum { total = 6000 };
    /* With pieces of 1,000 frames, offset 1,000 is the first frame of the second call, and the
       second event of the last round, at 3,200, falls into the fourth. */
    const uint32_t offsets[] = {0, 1, 127, 128, 1000, 2500};
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) {
        float *a = malloc(sizeof(float) * 2 * total), *b = malloc(sizeof(float) * 2 * total);
        canto_engine *x = engineWithTinySong(), *y = engineWithTinySong();
        CHECK(canto_send_midi(x, offsets[i], noteOn, sizeof noteOn) == CANTO_OK);
        CHECK(canto_send_midi(x, offsets[i] + 700, more, sizeof more) == CANTO_OK);
        /* In pieces of 1,000 frames: the later offsets carry into the following calls. */
        for (size_t done = 0; done < total; done += 1000) CHECK(canto_render_f32(x, a + 2 * done, 1000) == 1000);
        CHECK(canto_render_f32(y, b, offsets[i]) == offsets[i]);
        CHECK(canto_send_commands(y, 0, noteOn, sizeof noteOn) == CANTO_OK);
        CHECK(canto_render_f32(y, b + 2 * offsets[i], 700) == 700);
        CHECK(canto_send_commands(y, 0, more, sizeof more) == CANTO_OK);
        size_t rest = total - offsets[i] - 700;
        CHECK(canto_render_f32(y, b + 2 * (offsets[i] + 700), rest) == rest);
        CHECK(memcmp(a, b, sizeof(float) * 2 * total) == 0);
        canto_destroy(x);
        canto_destroy(y);
        free(a);
        free(b);
    }
}

/* Bad event bytes are refused whole; a full queue says so. */
static void testRefusedEvents(void) {
    canto_engine *e = engineWithTinySong();
    /* The two calls read data bytes differently: canto_send_midi refuses a status byte in their
       place, while canto_send_commands takes 0xFD there as a velocity. The 0x40 after it then
       begins another note whose velocity is missing. */
    struct {
        const uint8_t bytes[8];
        size_t size;
        int midi;   /* 1: canto_send_midi, 0: canto_send_commands */
        int code;
    } cases[] = {
        {{0x40, 0x40}, 2, 1, CANTO_ERROR_ARGUMENT},                  /* no status */
        {{0x90, 60}, 2, 1, CANTO_ERROR_ARGUMENT},                    /* cut short */
        {{0x90, 60, 0x90, 61, 10}, 5, 1, CANTO_ERROR_ARGUMENT},      /* a status inside a message */
        {{0xF0, 1, 2}, 3, 1, CANTO_ERROR_ARGUMENT},                  /* no end of exclusive */
        {{0xF8, 0x90, 0xFE, 60, 100, 0xF0, 7, 0xF7}, 8, 1, CANTO_OK}, /* real time and exclusive skipped */
        {{60, 100}, 2, 0, CANTO_ERROR_ARGUMENT},                     /* commands start with a status */
        {{0x90, 60}, 2, 0, CANTO_ERROR_ARGUMENT},
        {{0x90, 60, 0xFD, 0x40}, 4, 0, CANTO_ERROR_ARGUMENT},        /* data bytes as they are, then cut */
        {{0x90, 60, 100, 0xFD}, 4, 0, CANTO_OK},
        {{0xFF, 0x90}, 2, 0, CANTO_ERROR_ARGUMENT},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int result = cases[i].midi ? canto_send_midi(e, 0, cases[i].bytes, cases[i].size)
                                   : canto_send_commands(e, 0, cases[i].bytes, cases[i].size);
        CHECK(result == cases[i].code);
        if (result != cases[i].code) fprintf(stderr, "  event case %zu: %d %s\n", i, result, canto_last_error(e));
        if (cases[i].code != CANTO_OK) CHECK(canto_last_error(e)[0] != 0);
    }
    const uint8_t note[] = {0x92, 50, 50};
    int result = CANTO_OK, sent = 0;
    while (result == CANTO_OK && sent < 2 * CANTO_EVENTS) {
        result = canto_send_midi(e, 10, note, sizeof note);
        sent += result == CANTO_OK;
    }
    /* The two accepted cases above are still queued, as nothing has been rendered since, so up to
       two places fewer may be free. */
    CHECK(result == CANTO_ERROR_QUEUE_FULL && sent >= CANTO_EVENTS - 2 && sent <= CANTO_EVENTS);
    float block[2 * 64];
    /* The queued notes are at offset 10, inside these 64 frames, so they are all taken out. */
    CHECK(canto_render_f32(e, block, 64) == 64);   /* the queue empties */
    CHECK(canto_send_midi(e, 0, note, sizeof note) == CANTO_OK);
    canto_destroy(e);
}

/* With a bank alone the engine is an instrument: every channel plays, rendering goes on,
 * and the master effect settings can be changed and read back. */
static void testInstrument(void) {
    canto_engine *e = canto_create(44100);
    canto_set_seed(e, 3);
    CHECK(canto_load_bank(e, (const char *)bank.bytes, bank.size) == CANTO_OK);
    CHECK(canto_song_length(e) == 0 && canto_song_playing(e) == 0);
    float *block = malloc(sizeof(float) * 2 * 44100);
    /* A bank without a song has no end: a full second of silence is returned in full instead of
       stopping the render. */
    CHECK(canto_render_f32(e, block, 44100) == 44100 && silentFrames(block, 44100));
    for (int c = 0; c < CANTO_CHANNELS; ++c) {
        /* One send with a program change and a note. The remainder keeps to programs 0 to 9, so
           channel index 12 plays program 2. */
        const uint8_t program[] = {(uint8_t)(0xC0 | c), (uint8_t)(c % 10), (uint8_t)(0x90 | c), 60, 100};
        CHECK(canto_send_midi(e, (uint32_t)c, program, sizeof program) == CANTO_OK);
    }
    CHECK(canto_render_f32(e, block, 4410) == 4410 && !silentFrames(block, 4410));
    for (int c = 0; c < CANTO_CHANNELS; ++c) CHECK(canto_voice_count(e, c) == 1);
    CHECK(canto_voice_count(e, -1) == CANTO_CHANNELS);
    for (int second = 0; second < 3; ++second) CHECK(canto_render_f32(e, block, 44100) == 44100);

    uint8_t globals[CANTO_GLOBALS_BYTES];
    CHECK(canto_get_globals(e, globals, sizeof globals) == CANTO_OK);
    globals[12] = 10;   /* master high cut, nearly closed */
    CHECK(canto_set_globals(e, globals, sizeof globals) == CANTO_OK);
    uint8_t back[CANTO_GLOBALS_BYTES];
    CHECK(canto_get_globals(e, back, sizeof back) == CANTO_OK && memcmp(back, globals, sizeof back) == 0);
    CHECK(canto_set_globals(e, globals, sizeof globals - 1) == CANTO_ERROR_ARGUMENT);
    globals[3] = 128;
    CHECK(canto_set_globals(e, globals, sizeof globals) == CANTO_ERROR_ARGUMENT && canto_last_error_offset(e) == 3);


    /* The engine's reset: all voices gone, the master effect settings kept in force. */
    const uint8_t reset[] = {0xFF, 0x90, 72, 100};
    CHECK(canto_send_commands(e, 0, reset, sizeof reset) == CANTO_OK);
    CHECK(canto_render_f32(e, block, 4410) == 4410);
    /* One voice means the held notes are gone and only the note sent after the reset plays. Sound
       is looked for in the second half of the block, from frame 2,205. */
    CHECK(canto_voice_count(e, -1) == 1 && !silentFrames(block + 2 * 2205, 2205));
    CHECK(canto_get_globals(e, back, sizeof back) == CANTO_OK && back[12] == 10);

    /* Muted channels leave the mix and the sends: all muted is silence. */
    canto_engine *muted = canto_create(44100);
    /* Set before the bank is loaded, so the mask must also survive the load. */
    canto_set_mute_mask(muted, 0xFFFFu);
    CHECK(canto_mute_mask(muted) == 0xFFFFu);
    CHECK(canto_load_bank(muted, (const char *)bank.bytes, bank.size) == CANTO_OK);
    /* The status 0x90 holds for both pairs after it, so this is two notes on channel 1 and one on
       channel 6. Muted voices still run and are counted, hence the 3 below. */
    const uint8_t chord[] = {0x90, 60, 100, 64, 100, 0x95, 40, 127};
    CHECK(canto_send_midi(muted, 0, chord, sizeof chord) == CANTO_OK);
    CHECK(canto_render_f32(muted, block, 44100) == 44100 && silentFrames(block, 44100));
    CHECK(canto_voice_count(muted, -1) == 3);
    canto_destroy(muted);
    free(block);
    canto_destroy(e);
}

/* The bank as an instrument playing timed MIDI messages (frame, three bytes) in blocks of
 * 1,000 frames; before them, with pedalFirst, the pedal of channel 1 goes down and the bank is
 * loaded again. */
typedef struct {
    uint32_t frame;
    uint8_t bytes[3];
} Timed;

/* Events must be in order of frame, and frames a multiple of 1,000, because whole blocks are
   written into a buffer of exactly that many frames. The caller frees the result. */
static float *playTimed(const Timed *events, size_t count, int pedalFirst, size_t frames) {
    canto_engine *e = canto_create(44100);
    canto_set_seed(e, 5);
    CHECK(canto_load_bank(e, (const char *)bank.bytes, bank.size) == CANTO_OK);
    if (pedalFirst) {
        const uint8_t down[] = {0xB0, 64, 127};
        float block[2 * 64];
        CHECK(canto_send_midi(e, 0, down, sizeof down) == CANTO_OK);
        CHECK(canto_render_f32(e, block, 64) == 64);
        CHECK(canto_load_bank(e, (const char *)bank.bytes, bank.size) == CANTO_OK);
    }
    float *out = malloc(sizeof(float) * 2 * frames);
    size_t next = 0;
    for (size_t at = 0; at < frames; at += 1000) {
        /* next carries on from block to block, so each event is sent once, just before the block
           that has its frame; an event at 12,000 goes out with offset 0. */
        for (; next < count && events[next].frame < at + 1000; ++next) {
            /* A program change has a single data byte; the third byte in its table row is filler
               and would be read as more data. */
            size_t size = (events[next].bytes[0] & 0xF0) == 0xC0 ? 2 : 3;
            CHECK(canto_send_midi(e, events[next].frame - (uint32_t)at, events[next].bytes, size) == CANTO_OK);
        }
        CHECK(canto_render_f32(e, out + 2 * at, 1000) == 1000);
    }
    canto_destroy(e);
    return out;
}

/* The sustain pedal holds note-offs until it is lifted: the same sound as the offs sent then. */
static void testSustainPedal(void) {
    enum { frames = 30000 };
    /* The offs at 500 and 600, one of them a note-on with velocity 0, wait for the pedal to lift
       at 9,000. Note 67 is released at 12,000 with the pedal up, so its off acts at once. */
    const Timed held[] = {{0, {0xC0, 2, 0}}, {0, {0x90, 60, 100}}, {0, {0x90, 64, 90}}, {10, {0xB0, 64, 127}},
                          {500, {0x80, 60, 0}}, {600, {0x90, 64, 0}}, {800, {0x90, 67, 80}},
                          {9000, {0xB0, 64, 0}}, {12000, {0x80, 67, 0}}};
    const Timed moved[] = {{0, {0xC0, 2, 0}}, {0, {0x90, 60, 100}}, {0, {0x90, 64, 90}}, {800, {0x90, 67, 80}},
                           {9000, {0x90, 60, 0}}, {9000, {0x90, 64, 0}}, {12000, {0x80, 67, 0}}};
    const Timed plain[] = {{0, {0xC0, 2, 0}}, {0, {0x90, 60, 100}}, {0, {0x90, 64, 90}}, {500, {0x80, 60, 0}},
                           {600, {0x90, 64, 0}}, {800, {0x90, 67, 80}}, {12000, {0x80, 67, 0}}};
    float *a = playTimed(held, sizeof held / sizeof held[0], 0, frames);
    float *b = playTimed(moved, sizeof moved / sizeof moved[0], 0, frames);
    float *c = playTimed(plain, sizeof plain / sizeof plain[0], 0, frames);
    float *d = playTimed(plain, sizeof plain / sizeof plain[0], 1, frames);   /* a load lifts the pedal */
    CHECK(memcmp(a, b, sizeof(float) * 2 * frames) == 0);
    /* A pedal that did nothing would make the held and the plain version sound alike. */
    CHECK(memcmp(a, c, sizeof(float) * 2 * frames) != 0);
    CHECK(memcmp(c, d, sizeof(float) * 2 * frames) == 0);
    free(a);
    free(b);
    free(c);
    free(d);
}

/* One render for renderJob. out must have room for 2 * frames floats and stays with the caller;
   frames need not be a multiple of block. */
typedef struct {
    uint32_t seed;
    uint32_t mute;
    size_t frames;
    size_t block;
    float *out;
} Job;

/* The threads share songImage and only read it. Nothing is counted here, since failures has no
   lock: a failed load shows as an out buffer still full of zeros. */
static void *renderJob(void *argument) {
    Job *job = argument;
    canto_engine *e = canto_create(44100);
    canto_set_seed(e, job->seed);
    canto_set_mute_mask(e, job->mute);
    if (canto_load_image(e, songImage.bytes, songImage.size) != CANTO_OK) return NULL;
    /* The last block takes what is left: 352,800 frames in blocks of 333 leave 153. */
    for (size_t done = 0; done < job->frames; done += job->block)
        canto_render_f32(e, job->out + 2 * done, job->frames - done < job->block ? job->frames - done : job->block);
    canto_destroy(e);
    return NULL;
}

/* Two engines at once on two threads render what each renders alone. */
static void testTwoThreads(void) {
    enum { frames = 8 * 44100 };
    Job solo[2] = {{1, 0, frames, 4096, NULL}, {99, 0x0F0F, frames, 333, NULL}};
    Job both[2] = {solo[0], solo[1]};
    for (int i = 0; i < 2; ++i) {
        solo[i].out = calloc(2 * frames, sizeof(float));
        both[i].out = calloc(2 * frames, sizeof(float));
        renderJob(&solo[i]);
    }
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i) CHECK(pthread_create(&threads[i], NULL, renderJob, &both[i]) == 0);
    for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
    for (int i = 0; i < 2; ++i) CHECK(memcmp(solo[i].out, both[i].out, sizeof(float) * 2 * frames) == 0);
    /* Different seeds and mutes must sound different; this also catches loads that failed in every
       job and left only zeros. */
    CHECK(memcmp(solo[0].out, solo[1].out, sizeof(float) * 2 * frames) != 0);
    for (int i = 0; i < 2; ++i) {
        free(solo[i].out);
        free(both[i].out);
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: c_api_test SOURCE_DIR\n");
        return 2;
    }
    sourceDir = argv[1];
    bank = readFile("data/song_bank.toml");
    songImage = readFile("data/song.img");
    testVersionAndCreate();
    testImportIsTheTools();
    testImportedSustain();
    testRefusedInput();
    testRates();
    testRenderForms();
    testSeek();
    testEventOffsets();
    testRefusedEvents();
    testInstrument();
    testSustainPedal();
    testTwoThreads();
    printf("c_api_test: %d failures\n", failures);
    free(bank.bytes);
    free(songImage.bytes);
    return failures == 0 ? 0 : 1;
}
