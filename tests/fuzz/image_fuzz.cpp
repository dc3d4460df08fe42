// Fuzz target: arbitrary bytes as a song image from disk. The check must refuse them with a
// message or accept them; an accepted image is then described as info does, exported as a
// bank and played for a bounded stretch, which must give finite samples.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "player/image_check.h"
#include "player/song_image.h"
#include "player/song_player.h"
#include "synth/modules/dsp.h"
#include "tools/export_bank.h"
#include "tools/info.h"

namespace {

constexpr int32_t blockFrames = 512;    // one render request, as the tools make them
constexpr int32_t renderBlocks = 8;     // 4,096 frames through the transport and engine
constexpr int32_t extraTicks = 2000;    // then ticks without rendering, further into the song
float block[2 * blockFrames];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so any read past the end is caught by the address sanitizer.
    std::vector<uint8_t> image(data, data + size);
    ImageProblem problem;
    if (!checkSongImage(image.data(), image.size(), problem)) {
        if (problem.message[0] == 0 || std::memchr(problem.message, 0, sizeof problem.message) == nullptr) std::abort();
        if (problem.offset > size) std::abort();
        return 0;
    }
    SongImage view;
    if (!parseSongImage(image.data(), view)) std::abort();   // accepted images parse
    try {
        (void)bankFromImage(image.data(), image.size(), "fuzz.img");   // what export-bank does next
    } catch (const std::runtime_error&) {
    }
    // What info prints, read back from a file as the tool reads it.
    static const std::string path = "/dev/shm/canto-image-fuzz-" + std::to_string(getpid()) + ".img";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), file);
        std::fclose(file);
        std::ostringstream out, err;
        if (runInfo(path, "", out, err) != 0) std::abort();
        std::remove(path.c_str());
    }

    // One static player, opened again for every input.
    static SongPlayer player;
    if (!player.open(image.data())) std::abort();
    player.play();
    // Whatever the image holds, the output stays finite.
    for (int32_t b = 0; b < renderBlocks; ++b) {
        player.render(block, blockFrames);
        if (!allFinite(block, 2 * blockFrames)) std::abort();
    }
    for (int32_t t = 0; t < extraTicks && player.snapshot().playing; ++t) player.tick();
    player.render(block, blockFrames);
    if (!allFinite(block, 2 * blockFrames)) std::abort();
    player.stop();
    return 0;
}
