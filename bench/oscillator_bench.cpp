// Oscillator::render per mode over one 128-sample control frame; reported per sample.
#include <benchmark/benchmark.h>

#include "synth/modules/dsp.h"
#include "synth/modules/oscillator.h"

namespace {

DspContext dsp;   // the modules' shared context, as an engine owns it

void renderFrame(benchmark::State& state) {
    ArithmeticGuard guard;
    dsp.setSampleRate(songSampleRate);
    Oscillator osc{};
    osc.init(dsp.nextNoiseSeed());
    osc.note = 69.0f;
    const float params[6] = {float(state.range(0)), 0, 64, 70, 50, 100};
    osc.set(params, dsp);
    float buffer[128];
    for (float& v : buffer) v = 0.1f;
    for (auto _ : state) {
        osc.render(buffer, 128);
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

BENCHMARK(renderFrame)->ArgName("mode")->DenseRange(1, 5);
