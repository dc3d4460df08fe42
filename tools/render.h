// canto-tool render: a song image through the real transport into a WAV or FLAC file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/sound_output.h"
#include "synth/modules/dsp.h"

namespace CLI { class App; }

struct RenderOptions {
    double seconds = -1.0;    // < 0: until the song has ended and the output is silent
    int64_t startFrame = 0;   // frames before it are rendered but not handed out
    int64_t endFrame = -1;    // >= 0: stop here (frames from the song start), instead of seconds
    bool seeded = false;      // fixed noise seed, so renders repeat bit for bit
    uint32_t seed = 0;
    int32_t block = 1024;     // frames per canto_render_f32 call, 1..maxRenderBlock
    uint32_t muteMask = 0;    // bit c: channel c + 1 left out of the mix
    bool checked = false;     // the image has passed checkSongImage already: not checked again
    int32_t rate = songSampleRate;   // Hz; frames above count at this rate (only 44,100 gives the reference bits)
};

struct RenderResult {
    std::vector<float> frames;   // interleaved stereo, at the options' rate
    bool opened = false;         // false: the image does not parse, nothing rendered
    bool songEnded = false;      // false: the automatic length hit its cap first
};

constexpr int32_t maxRenderBlock = maxRequestFrames;   // the largest request of the sound output
constexpr int64_t maxAutoSeconds = 3600;   // a song that never ends
constexpr int64_t maxAutoFrames = maxAutoSeconds * int64_t(songSampleRate);

// The automatic length (and play's end): the song has taken its last event and the output has
// stayed below silenceLevel for silenceFrames, or maxTailFrames have passed since that event.
constexpr float silenceLevel = 3.1622777e-5f;   // -90 dBFS
constexpr int64_t silenceFrames = songSampleRate;
constexpr int64_t maxTailFrames = 30 * int64_t(songSampleRate);

// Receives the rendered frames in order, count interleaved stereo frames at a time; false
// ends the render there.
using FrameSink = std::function<bool(const float* frames, int64_t count)>;

// Renders an image of size bytes through the library (canto.h) into sink; false when the image
// is refused (nothing rendered). songEnded is false when the automatic length hit its cap.
bool renderSong(const uint8_t* image, uint64_t size, const RenderOptions& options, const FrameSink& sink,
                bool& songEnded);
// The same, collected in memory.
RenderResult renderSong(const uint8_t* image, uint64_t size, const RenderOptions& options);

// Registers the subcommand; errors print to stderr and end with exit code 1, bad usage 2.
void addRenderCommand(CLI::App& app);
