// The voices' filters of one 128-sample control frame through the filter lanes at each
// instruction set (SimdLevel), in mixes of modes like the song's: the voices' first filters,
// and serial second filters reading what the first ones write; reported per frame.
#include <benchmark/benchmark.h>

#include <cstring>

#include "synth/lanes/filter_lanes.h"
#include "synth/modules/dsp.h"

namespace {

DspContext dsp;   // the modules' shared context, as an engine owns it

constexpr int frameLength = 128;

void renderFrame(benchmark::State& state) {
    const int firstLanes = int(state.range(0)), secondLanes = int(state.range(1));
    const int32_t level = int32_t(state.range(2));
    if (level > bestSimdLevel()) {
        state.SkipWithError("instruction set not available");
        return;
    }
    ArithmeticGuard guard;
    dsp.setSampleRate(songSampleRate);
    // Mostly low pass, some band and high pass, a few peaks.
    const float modes[12] = {1, 1, 3, 1, 2, 1, 1, 3, 1, 5, 1, 2};
    static Filter first[maxLaneFilters], second[maxLaneFilters];
    for (int k = 0; k < firstLanes; ++k) {
        const float params[3] = {modes[k % 12], 50.0f + float(3 * k), 40.0f + float(k)};
        first[k].init();
        first[k].set(params, dsp);
    }
    for (int k = 0; k < secondLanes; ++k) {
        const float params[3] = {1, 70.0f + float(5 * k), 60};
        second[k].init();
        second[k].set(params, dsp);
    }
    static float input[maxLaneFilters][frameLength], buffers[maxLaneFilters][frameLength];
    uint32_t seed = 1;
    for (auto& buffer : input)
        for (float& v : buffer) {
            seed = nextRandom(seed);
            v = float(int32_t(seed)) * 4.656613e-10f;
        }
    FilterLaneSet sets[2];
    for (auto _ : state) {
        std::memcpy(buffers, input, sizeof(float) * size_t(firstLanes * frameLength));
        sets[0].clear();
        sets[1].clear();
        for (int k = 0; k < firstLanes; ++k) sets[0].add(first[k], buffers[k], buffers[k]);
        for (int k = 0; k < secondLanes; ++k) sets[1].add(second[k], buffers[k], buffers[k]);
        renderFilterLaneSets(sets[0], sets[1], frameLength, level);
        benchmark::DoNotOptimize(buffers);
    }
    state.SetItemsProcessed(state.iterations() * frameLength);
}

} // namespace

// Lanes of the first and the second filters: one voice, and frames of the song's sizes.
BENCHMARK(renderFrame)
    ->ArgNames({"first", "second", "level"})
    ->ArgsProduct({{1}, {0, 1}, {0, 1, 2}})
    ->ArgsProduct({{14, 18, 22, 26}, {1, 4}, {0, 1, 2}})
    ->ArgsProduct({{40}, {8}, {1, 2}})
    ->ArgsProduct({{8, 16, 24, 32, 40, 48}, {0}, {2}});
