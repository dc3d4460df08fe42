/* Canto's C interface: an engine object that plays song images and live MIDI through the
 * synthesizer, rendering 32-bit float or 16-bit stereo at the rate it was created for.
 *
 * Link with `pkg-config --cflags --libs canto` or, in CMake, find_package(canto) and
 * target_link_libraries(... canto::canto) (canto::canto-static for the static library).
 *
 * A minimal player:
 *
 *     canto_engine *e = canto_create(44100);
 *     if (!e) ...;                                   (out of memory or a bad rate)
 *     if (canto_load_image(e, bytes, size) != CANTO_OK)
 *         fprintf(stderr, "%s\n", canto_last_error(e));
 *     float block[2 * 1024];
 *     size_t n;
 *     while ((n = canto_render_f32(e, block, 1024)) > 0)
 *         write n interleaved stereo frames;
 *     canto_destroy(e);
 *
 * Threads. Each engine is independent of every other: engines may be created, used and
 * destroyed on different threads at the same time, and they share nothing but read-only
 * tables. One engine is not safe for concurrent use: calls on the same engine must not
 * overlap (make them from one thread, or serialise them yourself), and that includes the
 * getters. canto_version, canto_version_string and canto_engine_size may be called from any
 * thread at any time.
 *
 * Real time. canto_render_*, canto_send_midi, canto_send_commands, canto_set_mute_mask,
 * canto_set_globals and the getters do not allocate, lock, wait or make system calls: they
 * are safe on an audio thread. canto_create, canto_destroy, the canto_load_* calls and
 * canto_seek allocate or do long work and belong on another thread.
 *
 * Errors. Calls that can fail return a canto_status (CANTO_OK = 0, errors negative) and
 * leave a one-line message in canto_last_error(engine); for refused input the message
 * starts with the byte offset ("byte 1234: ...") and canto_last_error_offset gives it as a
 * number. Nothing aborts, throws or prints. A failed load leaves the engine as it was.
 *
 * Arithmetic. The output is the same bits on every machine and compiler, for any sizes of
 * render request, once the noise seed is fixed with canto_set_seed; every call saves and
 * restores the caller's floating-point mode.
 */
#ifndef CANTO_CANTO_H
#define CANTO_CANTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the calls of the interface (the shared library exports exactly these). */
#ifndef CANTO_API
#define CANTO_API
#endif

/* --- Version -------------------------------------------------------------------------- */

#define CANTO_VERSION_MAJOR 0
#define CANTO_VERSION_MINOR 1
#define CANTO_VERSION_PATCH 0
#define CANTO_VERSION_STRING "0.1.0"
/* major << 16 | minor << 8 | patch, comparable as a number. */
#define CANTO_VERSION_NUMBER ((CANTO_VERSION_MAJOR << 16) | (CANTO_VERSION_MINOR << 8) | CANTO_VERSION_PATCH)

/* The library's version at run time, as CANTO_VERSION_NUMBER and as "0.1.0". */
CANTO_API uint32_t canto_version(void);
CANTO_API const char *canto_version_string(void);

/* --- Constants ------------------------------------------------------------------------ */

enum canto_status {
    CANTO_OK = 0,
    CANTO_ERROR_ARGUMENT = -1,     /* a null pointer, a value out of range, a bad message */
    CANTO_ERROR_IMAGE = -2,        /* the song image is damaged (offset and message) */
    CANTO_ERROR_BANK = -3,         /* the bank text is refused (line and message) */
    CANTO_ERROR_MIDI = -4,         /* the MIDI file is refused (offset and message) */
    CANTO_ERROR_NO_SONG = -5,      /* the call needs a loaded song image */
    CANTO_ERROR_QUEUE_FULL = -6,   /* too many events waiting for the next render */
    CANTO_ERROR_MEMORY = -7,       /* out of memory */
    CANTO_ERROR_UNSUPPORTED = -8   /* not in this build of the library */
};

#define CANTO_DEFAULT_SAMPLE_RATE 44100  /* the rate songs are made for */
#define CANTO_MIN_SAMPLE_RATE 8000
#define CANTO_MAX_SAMPLE_RATE 192000
#define CANTO_CHANNELS 16                /* MIDI channels, 0..15 in this interface */
#define CANTO_VOICES 32                  /* voices shared by all channels */
#define CANTO_GLOBALS_BYTES 22           /* master effect settings, bytes 0..127 */
#define CANTO_EVENT_BYTES 8192           /* room for command bytes waiting for the next render */
#define CANTO_EVENTS 1024                /* room for events waiting for the next render */

/* --- The engine ----------------------------------------------------------------------- */

typedef struct canto_engine canto_engine;

/* A new engine rendering at sample_rate Hz (CANTO_MIN_SAMPLE_RATE .. CANTO_MAX_SAMPLE_RATE;
 * songs are made for 44,100 and play at their own tempo at any rate, but only 44,100 gives
 * the reference bits). It holds nothing to play until a load call. NULL when the rate is
 * out of range or memory runs out. */
CANTO_API canto_engine *canto_create(int sample_rate);

/* Frees the engine and everything it holds; NULL is allowed. */
CANTO_API void canto_destroy(canto_engine *engine);

/* The message of the last failed call on this engine, "" when none has failed. The text
 * stays valid until the next call on the engine. canto_last_error(NULL) is "no engine". */
CANTO_API const char *canto_last_error(const canto_engine *engine);

/* The byte offset (image, MIDI file) or line number (bank text) the last error points at;
 * -1 when it points nowhere. */
CANTO_API int64_t canto_last_error_offset(const canto_engine *engine);

/* Fixes the noise generators' seed, as `canto-tool render --seed`: from here on, and again
 * from every load and seek, the noise follows one sequence from this seed, so renders repeat
 * bit for bit. Without it the noise is seeded from a free-running clock. */
CANTO_API void canto_set_seed(canto_engine *engine, uint32_t seed);

/* --- Loading -------------------------------------------------------------------------- */

/* Loads a song image (the bytes `canto-tool import` writes). The bytes are checked first
 * and copied; the caller may free them on return. Returns CANTO_OK, or CANTO_ERROR_IMAGE
 * with "byte N: what is wrong" when the image is damaged. The song starts at its beginning
 * with the next render; events already sent are dropped. */
CANTO_API int canto_load_image(canto_engine *engine, const void *bytes, size_t size);

/* Imports a Standard MIDI File (format 0 or 1) with a sound bank (TOML text, the format
 * of docs/bank-format.md) into a song image, exactly as `canto-tool import`, and loads it.
 * A null bank_text takes the built-in General MIDI set, as `canto-tool import --gm`.
 * CANTO_ERROR_MIDI or CANTO_ERROR_BANK name what is refused; CANTO_ERROR_UNSUPPORTED in a
 * build without the importer (the static Windows library). */
CANTO_API int canto_load_midi(canto_engine *engine, const void *midi, size_t midi_size,
                              const char *bank_text, size_t bank_size);

/* hold = 1: the MIDI files that canto_load_midi imports from now on keep their sustain pedal
 * (controller 64), holding each note-off of a channel until its pedal is lifted, as
 * `canto-tool import --sustain`; hold = 0 (the default): the pedal is dropped, as the import
 * drops other controllers. MIDI sent live holds the pedal either way (canto_send_midi). */
CANTO_API void canto_set_midi_sustain(canto_engine *engine, int hold);

/* Loads a sound bank (TOML text) without a song: the engine becomes a live instrument whose
 * 16 channels play the bank's programs (program 0 until a program change selects another),
 * with the bank's master effect settings and lyric texts. Rendering never ends by itself.
 * Errors as canto_load_midi. */
CANTO_API int canto_load_bank(canto_engine *engine, const char *bank_text, size_t bank_size);

/* The song image the engine holds (loaded, or made by canto_load_midi / canto_load_bank),
 * valid until the next load or canto_destroy; NULL and 0 before the first load. */
CANTO_API const void *canto_image(const canto_engine *engine, size_t *size);

/* --- Rendering ------------------------------------------------------------------------ */

/* Renders up to `frames` stereo frames: interleaved (left, right, ...) or into two
 * separate buffers. Float samples have full scale +-1.0; 16-bit samples are converted as
 * the sound output converts them (nearest, ties to even, clipped at +-32,600).
 *
 * Returns the frames of music written. While a song plays this is `frames`; when the song
 * has ended and its sound has fallen silent (one second below -90 dBFS after the last
 * event, or 30 seconds after it at the most) it is fewer, then 0 from there on: the same
 * frame at which `canto-tool render` ends its file. Frames of the buffer past the returned
 * count are set to silence. With only a bank loaded (or canto_set_stop_at_end(e, 0)) it is
 * always `frames`. Returns 0 and writes silence when nothing is loaded. */
CANTO_API size_t canto_render_f32(canto_engine *engine, float *interleaved, size_t frames);
CANTO_API size_t canto_render_f32_split(canto_engine *engine, float *left, float *right, size_t frames);
CANTO_API size_t canto_render_s16(canto_engine *engine, int16_t *interleaved, size_t frames);
CANTO_API size_t canto_render_s16_split(canto_engine *engine, int16_t *left, int16_t *right, size_t frames);

/* stop = 1 (the default): rendering ends where the song falls silent, as above. stop = 0:
 * rendering goes on past the end (tails, then silence) for as long as it is asked. */
CANTO_API void canto_set_stop_at_end(canto_engine *engine, int stop);

/* --- Events --------------------------------------------------------------------------- */

/* Raw MIDI bytes: one or more complete channel messages (running status allowed, and kept
 * from one call to the next), taking effect `frame_offset` frames after the start of the
 * next render call (an offset past that call's length carries into the calls after it).
 * Events of equal offset apply in the order sent, after the song's own events of that
 * frame (at a song's very first frame, before them). Note on and off, controllers (1..7 are the modulation sources, 120 all sound off,
 * 123..127 all notes off) and program changes are played, and the sustain pedal (controller
 * 64): while a channel's pedal is down its note-offs wait, lifting it (or controller 121)
 * ends the notes whose keys are up by then, and a key struck again ends its held note first;
 * loading, a seek and an engine reset lift every pedal. Key and channel pressure, pitch bend,
 * system exclusive, system common and real-time bytes are accepted and ignored.
 * CANTO_ERROR_ARGUMENT for a message cut short or a data byte without a status (nothing of
 * the call is queued), CANTO_ERROR_QUEUE_FULL when the events waiting for the next render
 * would exceed CANTO_EVENTS or CANTO_EVENT_BYTES. */
CANTO_API int canto_send_midi(canto_engine *engine, uint32_t frame_offset, const uint8_t *bytes, size_t size);

/* The engine's own command stream, as the sequencer writes it (the MIDI channel messages
 * above with their data bytes taken as they are, running status, 0xFF = reset the engine),
 * at a frame offset as canto_send_midi. A trailing end byte 0xFD is optional. After a reset
 * the master effect settings in force are applied again. Errors as canto_send_midi. */
CANTO_API int canto_send_commands(canto_engine *engine, uint32_t frame_offset, const uint8_t *bytes, size_t size);

/* --- Transport and state -------------------------------------------------------------- */

/* Moves the song to `frame` (frames from its start, clamped to where rendering ends), bit
 * for bit as if it had been rendered from the start: the engine restarts and renders up to
 * there silently, which takes time in proportion to `frame` (about 1 s per minute of song).
 * Events waiting for the next render are dropped. CANTO_ERROR_NO_SONG without a song. */
CANTO_API int canto_seek(canto_engine *engine, uint64_t frame);

/* Frames from the song's start to its last event (the nominal length, before the tails),
 * at the engine's rate; 0 without a song. */
CANTO_API uint64_t canto_song_length(const canto_engine *engine);

/* Frames rendered since the song's start (or since the bank was loaded). */
CANTO_API uint64_t canto_position(const canto_engine *engine);

/* 1 while the song still has events to play, 0 after its last event (and without a song). */
CANTO_API int canto_song_playing(const canto_engine *engine);

/* Voices sounding on MIDI channel `channel` (0..15), or on all channels for -1. */
CANTO_API int canto_voice_count(const canto_engine *engine, int channel);

/* Bit c (0..15) keeps channel c out of the mix and the effect sends, as `canto-tool render
 * --mute`; voices are still allocated as if it played. 0 after create; loads keep it. */
CANTO_API void canto_set_mute_mask(canto_engine *engine, uint32_t mask);
CANTO_API uint32_t canto_mute_mask(const canto_engine *engine);

/* The 22 master-effect bytes (reverb, delay, low and high cut, compressor; names in
 * docs/bank-format.md), each 0..127. Setting takes effect at once and lasts until the next
 * load or seek; CANTO_ERROR_ARGUMENT for a size other than CANTO_GLOBALS_BYTES or a byte
 * above 127, CANTO_ERROR_NO_SONG before the first load. Getting copies them out. */
CANTO_API int canto_set_globals(canto_engine *engine, const uint8_t *bytes, size_t size);
CANTO_API int canto_get_globals(const canto_engine *engine, uint8_t *bytes, size_t size);

/* --- Memory you provide ----------------------------------------------------------------- */

/* For programs without an allocator (the static Windows library links without a C
 * runtime): canto_engine_size bytes, aligned to 16, made into an engine in place; NULL when
 * memory is NULL, too small or misaligned, or the rate is out of range. Such an engine is
 * ended with canto_destroy as well, which then frees only what the engine allocated itself
 * (the copied image). With canto_load_image_in_place the engine plays the caller's bytes
 * without copying them (they must stay alive and unchanged while loaded). */
CANTO_API size_t canto_engine_size(void);
CANTO_API canto_engine *canto_create_in(void *memory, size_t size, int sample_rate);
CANTO_API int canto_load_image_in_place(canto_engine *engine, const void *bytes, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* CANTO_CANTO_H */
