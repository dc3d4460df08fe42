// The oscillator per mode and note over one 128-sample control frame, through the reference
// (level 0) and the vector kernels of each instruction set (SimdLevel); reported per sample.
#include <benchmark/benchmark.h>

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/oscillator_lanes.h"
#include "synth/modules/dsp.h"
#include "synth/modules/oscillator.h"

namespace {

DspContext dsp;   // the modules' shared context, as an engine owns it

void renderFrame(benchmark::State& state) {
    const int32_t level = int32_t(state.range(1));
    if (level > bestSimdLevel()) {
        state.SkipWithError("instruction set not available");
        return;
    }
    ArithmeticGuard guard;
    dsp.setSampleRate(songSampleRate);
    Oscillator osc{};
    osc.init(dsp.nextNoiseSeed());
    osc.note = float(state.range(2));
    const float params[6] = {float(state.range(0)), 0, 64, 70, 50, 100};
    osc.set(params, dsp);
    alignas(32) float buffer[128];
    for (float& v : buffer) v = 0.1f;
    for (auto _ : state) {
        if (level == 0) osc.render(buffer, 128);
        else renderOscillator(osc, buffer, 128, level);
        benchmark::DoNotOptimize(buffer);
        // Keep the fm input bounded: it reads what the previous frame left.
        for (float& v : buffer) v *= 0.5f;
    }
    state.SetItemsProcessed(state.iterations() * 128);
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * 128.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// Notes: a cycle of about 800 samples, 100 (the song's typical edge rate) and 12.
BENCHMARK(renderFrame)
    ->ArgNames({"mode", "level", "note"})
    ->ArgsProduct({benchmark::CreateDenseRange(1, 5, 1), {0, 1, 2}, {33, 69, 105}});
