// Rendering speed of the whole engine through the transport: the built-in song, and a dense
// image that keeps all 32 voices sounding, each from start to end. Reports x real time on
// one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "data/embedded.h"
#include "player/image_check.h"
#include "player/song_player.h"
#include "synth/modules/dsp.h"
#include "tests/support/patch_builder.h"
#include "tools/image_writer.h"

namespace {

constexpr int32_t block = 1024;

// 16 channels, two held notes each, retriggered every beat: 32 voices, every strip and the
// master chain busy.
std::vector<uint8_t> stressImage() {
    TestProgram p;
    p.params[vpOsc2] = 1;
    p.params[vpOsc2 + 5] = 80;
    p.params[vpOsc3] = 2;
    p.params[vpOsc3 + 5] = 60;
    p.params[vpFilter1] = 1;
    p.params[vpFilter1 + 1] = 80;
    p.params[vpFilter2] = 2;
    p.params[vpFilter2 + 1] = 60;
    p.params[vpFilterRouting] = 2;
    p.params[vpDistortion] = 1;
    p.params[vpDistortion + 1] = 70;
    p.params[vpLfo1 + 3] = 60;
    p.entries.push_back({msLfo1, 70, vpOsc1 + 3});
    p.entries.push_back({msVelocity, 127, vpEnv1 + 5});
    p.channel(cpChorus) = 90;
    p.channel(cpChorus + 2) = 40;
    p.channel(cpBoost) = 40;
    p.channel(cpCompressor) = 1;
    p.channel(cpCompressor + 4) = 60;
    p.channel(cpCompressor + 5) = 60;
    p.channel(cpAux1Send) = 50;
    p.channel(cpAux2Send) = 40;

    ImageWriter::SongData song;
    song.tempos.push_back({0, 500000});
    song.globals = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64};
    song.patchMap = buildPatchMap({p});
    for (int c = 0; c < 16; ++c) {
        for (uint32_t beat = 0; beat < 60; ++beat) {
            for (uint8_t k : {uint8_t(36 + c), uint8_t(48 + c)}) {
                song.channels[size_t(c)].notes.push_back({beat * 128, k, 100});
                song.channels[size_t(c)].notes.push_back({beat * 128 + 120, k, 0});
            }
        }
    }
    return ImageWriter::writeSongImage(song).image;
}

void renderImage(benchmark::State& state, const uint8_t* image) {
    std::vector<float> out(2 * block);
    static SongPlayer player;
    player.engine.setNoiseSeed(1);
    int64_t frames = 0;
    for (auto _ : state) {
        player.open(image);
        player.play();
        // The whole song, to its last event: its parts differ several times in cost.
        const int64_t songFrames = int64_t(player.lengthSeconds() * songSampleRate);
        int64_t done = 0;
        for (; done < songFrames; done += block) player.render(out.data(), block);
        benchmark::DoNotOptimize(out.data());
        player.stop();
        frames += done;
    }
    // Seconds of sound per second of processor time.
    state.counters["xRealTime"] = benchmark::Counter(double(frames) / songSampleRate, benchmark::Counter::kIsRate);
}

void BuiltInSong(benchmark::State& state) {
    ImageProblem problem;
    if (!checkSongImage(songImage, songImageSize, problem)) {
        state.SkipWithError(problem.message);
        return;
    }
    renderImage(state, songImage);
}

void Stress32Voices(benchmark::State& state) {
    static const std::vector<uint8_t> image = stressImage();
    renderImage(state, image.data());
}

} // namespace

BENCHMARK(BuiltInSong)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Stress32Voices)->Unit(benchmark::kMillisecond)->UseRealTime();
