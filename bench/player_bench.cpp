// Cost of the player's own work on the built-in song: checking the image, sequencing every
// tick, and the transport's pacing loop around the engine.
#include <benchmark/benchmark.h>

#include "data/embedded.h"
#include "player/image_check.h"
#include "player/sequencer.h"
#include "player/song_player.h"

namespace {

struct Buffer {
    uint8_t data[commandBufferSize];
    int32_t length;
    bool room(int32_t bytes, const uint8_t*) const { return length + bytes + 1 <= commandBufferSize; }
    void put(uint8_t byte) { data[length++] = byte; }
};

void checkBuiltInSong(benchmark::State& state) {
    for (auto _ : state) {
        ImageProblem problem;
        benchmark::DoNotOptimize(checkSongImage(songImage, songImageSize, problem));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * songImageSize);
}
BENCHMARK(checkBuiltInSong);

void sequenceBuiltInSong(benchmark::State& state) {
    SongImage view;
    parseSongImage(songImage, view);
    int64_t ticks = 0;
    for (auto _ : state) {
        Sequencer sequencer;
        sequencer.reset(view);
        Buffer buffer;
        while (sequencer.nextDueTime != noTime) {
            buffer.length = 0;
            sequencer.tick(buffer);
            benchmark::DoNotOptimize(buffer.data[0]);
            ++ticks;
        }
    }
    state.counters["ticks/s"] = benchmark::Counter(double(ticks), benchmark::Counter::kIsRate);
}
BENCHMARK(sequenceBuiltInSong);

// The whole song through the transport in requests of range(0) frames (engine included).
void renderBuiltInSong(benchmark::State& state) {
    static float output[2 * 16376];
    int32_t frames = int32_t(state.range(0));
    uint64_t rendered = 0;
    for (auto _ : state) {
        static SongPlayer player;
        player.open(songImage);
        player.play();
        while (player.snapshot().playing) player.render(output, frames);
        rendered += player.snapshot().framesRendered;
        player.stop();
    }
    state.counters["frames/s"] = benchmark::Counter(double(rendered), benchmark::Counter::kIsRate);
}
BENCHMARK(renderBuiltInSong)->Arg(8)->Arg(4096)->Arg(16376);

} // namespace
