// Renders the built-in song offline with a fixed noise seed and prints the FNV-1a 64-bit hash
// of the float output and the frame count, so a Windows build can be compared bit for bit
// with the Linux renderer (canto-tool render --format f32 --seed SEED).
// usage: render_hash SECONDS SEED
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "data/embedded.h"
#include "player/song_player.h"
#include "synth/modules/dsp.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_hash SECONDS SEED\n");
        return 2;
    }
    const int64_t frames = int64_t(std::atof(argv[1]) * double(songSampleRate));
    static SongPlayer player;
    player.engine.setNoiseSeed(uint32_t(std::strtoul(argv[2], nullptr, 10)));
    player.open(songImage);
    player.play();
    static float block[2 * 1024];
    uint64_t hash = 14695981039346656037ull;
    for (int64_t done = 0; done < frames;) {
        int32_t n = int32_t(frames - done < 1024 ? frames - done : 1024);
        player.render(block, n);
        const auto* bytes = reinterpret_cast<const unsigned char*>(block);
        for (size_t i = 0; i < sizeof(float) * 2 * size_t(n); ++i) {
            hash ^= bytes[i];
            hash *= 1099511628211ull;
        }
        done += n;
    }
    player.stop();
    std::printf("%016llx %lld\n", static_cast<unsigned long long>(hash), static_cast<long long>(frames));
    return 0;
}
