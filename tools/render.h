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
    bool seeded = false;      // fixed noise seed, so renders repeat bit for bit
    uint32_t seed = 0;
    int32_t block = 1024;     // frames per canto_render_f32 call, 1..maxRenderBlock
    uint32_t muteMask = 0;    // bit c: channel c + 1 left out of the mix
};

struct RenderResult {
    std::vector<float> frames;   // interleaved stereo, songSampleRate
    bool opened = false;         // false: the image does not parse, nothing rendered
    bool songEnded = false;      // false: the automatic length hit its cap first
};

constexpr int32_t maxRenderBlock = maxRequestFrames;   // the largest request of the sound output
constexpr int64_t maxAutoFrames = 3600 * int64_t(songSampleRate);   // a song that never ends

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
