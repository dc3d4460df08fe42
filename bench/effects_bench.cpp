// Cost of one 128-frame control frame through each effect, on noise, with typical settings.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/modules/dsp.h"

namespace {

DspContext dsp;   // the modules' shared context, as an engine owns it

constexpr int frame = 128;
float input[2 * frame];
float stereo[2 * frame];
float mono[frame];
float master[2 * frame];
float scratch[2 * frame];
float lineLeft[32768], lineRight[32768];
BassBoost boost;
ModDelay delay;
Compressor compressor;
Reverb reverb;

void fillNoise() {
    uint32_t state = 12345;
    for (float& v : input) {
        state = nextRandom(state);
        v = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 24);
    }
    for (int n = 0; n < frame; ++n) mono[n] = input[2 * n];
    std::memcpy(stereo, input, sizeof(stereo));
}

// A fresh input frame, so in-place effects never run on their own output.
void refill() {
    std::memcpy(stereo, input, sizeof(stereo));
    std::memset(master, 0, sizeof(master));
}

void BM_BassBoost(benchmark::State& state) {
    dsp.setSampleRate(songSampleRate);
    fillNoise();
    ArithmeticGuard guard;
    for (auto _ : state) {
        refill();
        boost.set(90.0f, dsp);
        boost.render(stereo, frame);
        benchmark::DoNotOptimize(stereo);
    }
}
BENCHMARK(BM_BassBoost);

void BM_ModDelay(benchmark::State& state) {
    const bool send = state.range(0) != 0;
    dsp.setSampleRate(songSampleRate);
    fillNoise();
    delay = ModDelay{};
    delay.lineLeft = lineLeft;
    delay.lineRight = lineRight;
    delay.lineMask = send ? 32767 : 2047;
    delay.init();
    const float chorus[7] = {96, 70, 20, 24, 60, 40, 96};
    const float echo[7] = {100, 80, 62, 66, 0, 0, 64};
    ArithmeticGuard guard;
    for (auto _ : state) {
        refill();
        delay.set(send ? echo : chorus, dsp);
        if (send) {
            delay.renderSend(mono, master, frame);
        } else {
            delay.renderInsert(stereo, frame);
        }
        benchmark::DoNotOptimize(master);
    }
}
BENCHMARK(BM_ModDelay)->Arg(0)->Arg(1);

void BM_Compressor(benchmark::State& state) {
    dsp.setSampleRate(songSampleRate);
    fillNoise();
    compressor.init();
    // detector (1 peak, 2 RMS), stereoLink, autoGain, lookahead, threshold, ratio, ...
    const float params[9] = {float(state.range(0)), 1, 0, 2, 40, 64, 20, 64, 64};
    ArithmeticGuard guard;
    for (auto _ : state) {
        refill();
        compressor.set(params, dsp);
        compressor.render(stereo, frame, scratch);
        benchmark::DoNotOptimize(stereo);
    }
}
BENCHMARK(BM_Compressor)->Arg(1)->Arg(2);

// Argument: the SimdLevel (0 the scalar reference); levels this processor lacks are skipped.
void BM_Reverb(benchmark::State& state) {
    const int32_t simdLevel = int32_t(state.range(0));
    if (simdLevel > bestSimdLevel()) {
        state.SkipWithError("this processor lacks the instruction set");
        return;
    }
    dsp.setSampleRate(songSampleRate);
    fillNoise();
    reverb.init();
    const float params[4] = {42, 112, 32, 63};
    reverb.set(params, dsp);
    ArithmeticGuard guard;
    for (auto _ : state) {
        refill();
        reverb.render(mono, master, frame, simdLevel);
        benchmark::DoNotOptimize(master);
    }
}
BENCHMARK(BM_Reverb)->Arg(0)->Arg(1)->Arg(2);

} // namespace
