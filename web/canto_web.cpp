// The web player's engine face: a small C interface over the song player for the page and
// its audio worklet. Every call into the player and the engine is in this file.
#include "web/canto_web.h"

#include <cstring>

#include "data/embedded.h"
#include "output/sample_convert.h"
#include "player/image_check.h"
#include "player/sequencer.h"
#include "player/song_image.h"
#include "player/song_player.h"
#include "synth/modules/dsp.h"

#define CANTO_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

constexpr uint32_t imageAreaBytes = 8u << 20;   // largest song image the page accepts
constexpr int32_t renderAreaFrames = 8192;      // largest frame count of one render or convert
constexpr float fullVolumeScale = 32768.0f;     // the sound output's volume 1.0

uint8_t imageArea[imageAreaBytes];            // a dropped image, copied in by the page
float renderArea[2 * renderAreaFrames];       // interleaved stereo
int16_t sampleArea[2 * renderAreaFrames];     // renderArea as the ring's 16-bit samples
ImageProblem problem;

SongPlayer player;       // the page's one player; zeroed before every start, as a fresh one is
const uint8_t* openedImage;
bool seeded;             // the noise follows noiseSeed from every start
uint32_t noiseSeed;
uint64_t position;       // frames rendered since play
uint64_t songEnd;        // frame of the tick that consumes the last event

// Counts what the player's tick buffer would take, so ticks split exactly as when playing.
struct CountingWriter {
    int32_t length;
    bool room(int32_t bytes, const uint8_t*) const { return length + bytes + 1 <= commandBufferSize; }
    void put(uint8_t) { ++length; }
};

// The frame at which playback consumes the song's last event: the sequencer's ticks paced
// as the transport paces them, without rendering.
uint64_t findSongEnd(const uint8_t* image) {
    SongImage view;
    if (!parseSongImage(image, view)) return 0;
    Sequencer sequencer;
    sequencer.reset(view);
    uint64_t frame = 0;
    uint32_t remainder = 0;
    for (;;) {
        CountingWriter writer{0};
        sequencer.tick(writer);
        if (sequencer.nextDueTime == noTime) return frame;
        frame += tickInterval(sequencer.nextDueTime - sequencer.currentTime, sequencer.tickNumerator,
                              view.tickDenominator, remainder);
    }
}

// Opens the image and plays it from the start, in the order `canto-tool render` does, so
// that with a seed every start gives the same bits.
bool restart() {
    std::memset(static_cast<void*>(&player), 0, sizeof player);
    if (seeded) player.engine.setNoiseSeed(noiseSeed);
    else player.engine.clearNoiseSeed();
    bool opened = player.open(openedImage);
    if (opened) player.play();
    position = 0;
    return opened;
}

} // namespace

CANTO_EXPORT uint8_t* canto_image_area(uint32_t size) { return size <= imageAreaBytes ? imageArea : nullptr; }
CANTO_EXPORT uint32_t canto_image_area_bytes() { return imageAreaBytes; }

CANTO_EXPORT int32_t canto_check_image(uint32_t size) { return checkSongImage(imageArea, size, problem) ? 1 : 0; }
CANTO_EXPORT double canto_problem_offset() { return double(problem.offset); }
CANTO_EXPORT const char* canto_problem_message() { return problem.message; }

CANTO_EXPORT const unsigned char* canto_title() { return titleText; }
CANTO_EXPORT uint32_t canto_title_size() { return titleTextSize; }
CANTO_EXPORT const unsigned char* canto_credits() { return creditsText; }
CANTO_EXPORT uint32_t canto_credits_size() { return creditsTextSize; }

CANTO_EXPORT int32_t canto_open(int32_t fromImageArea, int32_t withSeed, uint32_t seed) {
    seeded = withSeed != 0;
    noiseSeed = seed;
    openedImage = fromImageArea ? imageArea : songImage;
    songEnd = findSongEnd(openedImage);
    return restart() ? 1 : 0;
}

CANTO_EXPORT double canto_song_end() { return double(songEnd); }
CANTO_EXPORT double canto_position() { return double(position); }

CANTO_EXPORT float* canto_render(int32_t frames) {
    if (frames < 0) frames = 0;
    if (frames > renderAreaFrames) frames = renderAreaFrames;
    player.render(renderArea, frames);
    position += uint64_t(frames);
    return renderArea;
}

CANTO_EXPORT void canto_restart() { restart(); }

CANTO_EXPORT float* canto_render_area() { return renderArea; }
CANTO_EXPORT int16_t* canto_convert(int32_t frames) {
    if (frames > renderAreaFrames) frames = renderAreaFrames;
    for (int32_t i = 0; i < 2 * frames; ++i) sampleArea[i] = convertSample(renderArea[i], fullVolumeScale);
    return sampleArea;
}
CANTO_EXPORT int32_t canto_render_area_frames() { return renderAreaFrames; }
