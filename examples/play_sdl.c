/* Plays a Canto song image through SDL2 with libcanto, until the song has ended and fallen
 * silent (or for SECONDS). Build: cc play_sdl.c $(pkg-config --cflags --libs canto sdl2)
 * usage: play_sdl SONG.img [SECONDS] */
#include <SDL.h>
#include <canto/canto.h>
#include <stdio.h>
#include <stdlib.h>

static SDL_atomic_t finished;

/* The audio thread is the only one that calls the engine while the device runs. */
static void fill(void *engine, Uint8 *stream, int bytes) {
    size_t frames = (size_t)bytes / (2 * sizeof(float));
    if (canto_render_f32(engine, (float *)stream, frames) < frames) SDL_AtomicSet(&finished, 1);
}

int main(int argc, char **argv) {
    if (argc < 2) return fprintf(stderr, "usage: play_sdl SONG.img [SECONDS]\n"), 2;
    FILE *file = fopen(argv[1], "rb");
    static unsigned char image[1 << 24];
    size_t size = file ? fread(image, 1, sizeof image, file) : 0;
    if (!file) return fprintf(stderr, "play_sdl: cannot open %s\n", argv[1]), 1;
    fclose(file);

    canto_engine *engine = canto_create(44100);
    if (!engine) return fprintf(stderr, "play_sdl: out of memory\n"), 1;
    if (canto_load_image(engine, image, size) != CANTO_OK)
        return fprintf(stderr, "play_sdl: %s: %s\n", argv[1], canto_last_error(engine)), 1;

    if (SDL_Init(SDL_INIT_AUDIO) != 0) return fprintf(stderr, "play_sdl: %s\n", SDL_GetError()), 1;
    SDL_AudioSpec want = {0}, have;
    want.freq = 44100;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = fill;
    want.userdata = engine;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    if (!device) return fprintf(stderr, "play_sdl: %s\n", SDL_GetError()), 1;
    printf("playing %s: %.1f s, %s\n", argv[1], canto_song_length(engine) / 44100.0, canto_version_string());

    Uint32 limit = argc > 2 ? (Uint32)(atof(argv[2]) * 1000.0) : 0;
    Uint32 start = SDL_GetTicks();
    SDL_PauseAudioDevice(device, 0);
    while (!SDL_AtomicGet(&finished) && (limit == 0 || SDL_GetTicks() - start < limit)) SDL_Delay(10);
    SDL_CloseAudioDevice(device);   /* the callback has returned for good */
    SDL_Quit();
    canto_destroy(engine);
    return 0;
}
