/* A 32-bit Windows program with libcanto and no C runtime: its own entry point, kernel32
 * only. It renders the first SECONDS of the song with a fixed seed and prints the FNV-1a
 * hash of the floats, as render_hash does, then shows that a damaged image is refused.
 * usage (under Wine too): canto_demo SECONDS SEED      (both plain decimal integers) */
#include <windows.h>
#include <canto/canto.h>

extern const unsigned char songImage[];
extern const unsigned int songImageSize;

static unsigned char engineMemory[1 << 22] __attribute__((aligned(16)));
static float block[2 * 1024];

static void print(const char *text) {
    DWORD written, length = 0;
    while (text[length]) ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, NULL);
}

static char *hex64(char *at, unsigned long long value) {
    for (int shift = 60; shift >= 0; shift -= 4) *at++ = "0123456789abcdef"[(value >> shift) & 15];
    return at;
}

/* The n-th argument of the command line as a number; the program name is argument 0. */
static unsigned long argument(int n) {
    const char *p = GetCommandLineA();
    for (int k = 0; k < n && *p; ++k) {
        int quoted = 0;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) quoted ^= *p++ == '"';
        while (*p == ' ' || *p == '\t') ++p;
    }
    unsigned long value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + (unsigned long)(*p++ - '0');
    return value;
}

__attribute__((force_align_arg_pointer, noreturn)) void start(void) {
    unsigned long frames = argument(1) * 44100ul, seed = argument(2);
    canto_engine *engine = canto_create_in(engineMemory, sizeof engineMemory, 44100);
    if (!engine) {
        print("no room for the engine\n");
        ExitProcess(1);
    }
    canto_set_seed(engine, (uint32_t)seed);
    if (canto_load_image_in_place(engine, songImage, songImageSize) != CANTO_OK) {
        print(canto_last_error(engine));
        ExitProcess(1);
    }
    unsigned long long hash = 14695981039346656037ull;
    for (unsigned long done = 0; done < frames;) {
        size_t n = frames - done < 1024 ? frames - done : 1024;
        size_t got = canto_render_f32(engine, block, n);
        const unsigned char *bytes = (const unsigned char *)block;
        for (size_t i = 0; i < sizeof(float) * 2 * got; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
        done += (unsigned long)n;
    }
    char line[40];
    char *end = hex64(line, hash);
    *end++ = '\n';
    *end = 0;
    print(line);

    /* The header cut short: refused with the offset and the checker's message. */
    int status = canto_load_image(engine, songImage, 7);
    print(canto_last_error(engine));
    print("\n");
    canto_destroy(engine);
    ExitProcess(status == CANTO_ERROR_IMAGE ? 0 : 1);
}
