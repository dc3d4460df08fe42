/* Renders a Canto song image to a 16-bit stereo WAV file with libcanto, exactly as
 * `canto-tool render --format s16` does. Build: cc render_wav.c $(pkg-config --cflags --libs canto)
 * usage: render_wav SONG.img OUT.wav [SEED] */
#include <canto/canto.h>
#include <stdio.h>
#include <stdlib.h>

static void put32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

int main(int argc, char **argv) {
    if (argc < 3) return fprintf(stderr, "usage: render_wav SONG.img OUT.wav [SEED]\n"), 2;
    FILE *in = fopen(argv[1], "rb");
    if (!in) return fprintf(stderr, "render_wav: cannot open %s\n", argv[1]), 1;
    static unsigned char image[1 << 24];
    size_t size = fread(image, 1, sizeof image, in);
    fclose(in);

    canto_engine *engine = canto_create(CANTO_DEFAULT_SAMPLE_RATE);
    if (!engine) return fprintf(stderr, "render_wav: out of memory\n"), 1;
    if (argc > 3) canto_set_seed(engine, (uint32_t)strtoul(argv[3], NULL, 10));
    if (canto_load_image(engine, image, size) != CANTO_OK)
        return fprintf(stderr, "render_wav: %s: %s\n", argv[1], canto_last_error(engine)), 1;

    FILE *out = fopen(argv[2], "wb");
    if (!out) return fprintf(stderr, "render_wav: cannot write %s\n", argv[2]), 1;
    /* The canonical 44-byte header, sizes filled in at the end. */
    unsigned char header[44] = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\1\0\2\0\0\0\0\0\0\0\0\0\4\0\x10\0data";
    put32(header + 24, CANTO_DEFAULT_SAMPLE_RATE);
    put32(header + 28, CANTO_DEFAULT_SAMPLE_RATE * 4);
    fwrite(header, 1, sizeof header, out);

    int16_t block[2 * 4096];
    uint64_t frames = 0;
    size_t n;
    while ((n = canto_render_s16(engine, block, 4096)) > 0) {
        /* WAV samples are little-endian. */
        for (size_t i = 0; i < 2 * n; ++i) {
            unsigned char bytes[2] = {(unsigned char)(block[i] & 0xFF), (unsigned char)((uint16_t)block[i] >> 8)};
            fwrite(bytes, 1, 2, out);
        }
        frames += n;
    }
    put32(header + 4, (uint32_t)(36 + frames * 4));
    put32(header + 40, (uint32_t)(frames * 4));
    fseek(out, 0, SEEK_SET);
    fwrite(header, 1, sizeof header, out);
    if (fclose(out) != 0) return fprintf(stderr, "render_wav: cannot write %s\n", argv[2]), 1;
    printf("%s: %.2f s\n", argv[2], frames / (double)CANTO_DEFAULT_SAMPLE_RATE);
    canto_destroy(engine);
    return 0;
}
