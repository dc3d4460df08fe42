// Cost of one 128-frame control frame through each effect, on noise, with typical settings;
// the strip effects at every SimdLevel this processor runs (the last argument).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "synth/channel.h"
#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/modules/distortion.h"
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
Distortion distortion;

// The arguments of each row, then each SimdLevel up to the best of this processor.
void withLevels(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> first) {
    for (int64_t a : first)
        for (int64_t level = 0; level <= bestSimdLevel(); ++level) b->Args({a, level});
}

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

// 0 chorus, 1 master delay, 2 a chorus whose right tap is one sample behind (no vectors there)
void BM_ModDelay(benchmark::State& state) {
    const bool send = state.range(0) == 1;
    const int32_t level = int32_t(state.range(1));
    dsp.setSampleRate(songSampleRate);
    fillNoise();
    delay = ModDelay{};
    delay.lineLeft = lineLeft;
    delay.lineRight = lineRight;
    delay.lineMask = send ? 32767 : 2047;
    delay.init();
    const float chorus[7] = {96, 70, 20, 24, 60, 40, 96};
    const float echo[7] = {100, 80, 62, 66, 0, 0, 64};
    const float tight[7] = {90, 0, 40, 0, 0, 0, 0};
    const float* params = state.range(0) == 0 ? chorus : send ? echo : tight;
    ArithmeticGuard guard;
    for (auto _ : state) {
        refill();
        delay.set(params, dsp);
        if (send) {
            delay.renderSend(mono, master, frame, level);
        } else {
            delay.renderInsert(stereo, frame, level);
        }
        benchmark::DoNotOptimize(master);
    }
}
BENCHMARK(BM_ModDelay)->Apply([](benchmark::internal::Benchmark* b) { withLevels(b, {0, 1, 2}); });

void BM_Compressor(benchmark::State& state) {
    dsp.setSampleRate(songSampleRate);
    fillNoise();
    compressor.init();
    // detector (1 peak, 2 RMS), stereoLink, autoGain, lookahead, threshold, ratio, ...
    const float params[9] = {float(state.range(0)), 1, 0, 2, 40, 64, 20, 64, 64};
    const int32_t level = int32_t(state.range(1));
    ArithmeticGuard guard;
    for (auto _ : state) {
        refill();
        compressor.set(params, dsp);
        compressor.render(stereo, frame, scratch, level);
        benchmark::DoNotOptimize(stereo);
    }
}
BENCHMARK(BM_Compressor)->Apply([](benchmark::internal::Benchmark* b) { withLevels(b, {1, 2}); });

// The strip's compressor and bass boost, which run in one pass above scalar.
void BM_CompressorAndBoost(benchmark::State& state) {
    dsp.setSampleRate(songSampleRate);
    fillNoise();
    compressor.init();
    const float params[9] = {float(state.range(0)), 1, 0, 2, 40, 64, 20, 64, 64};
    const int32_t level = int32_t(state.range(1));
    ArithmeticGuard guard;
    for (auto _ : state) {
        refill();
        compressor.set(params, dsp);
        boost.set(90.0f, dsp);
        compressor.render(stereo, frame, scratch, level, boost);
        benchmark::DoNotOptimize(stereo);
    }
}
BENCHMARK(BM_CompressorAndBoost)->Apply([](benchmark::internal::Benchmark* b) { withLevels(b, {1, 2}); });

// The first stages of count channel strips as the piece's song mixes them: a compressor with
// shelf, a compressor alone, then shelves alone; side by side (range 2: 1), or one after
// another, each with its own vector path (0).
void BM_StripGroup(benchmark::State& state) {
    const int count = int(state.range(0));
    const bool together = state.range(1) != 0;
    const int32_t level = int32_t(state.range(2));
    dsp.setSampleRate(songSampleRate);
    fillNoise();
    static Channel strips[4];
    static float buffers[4][2 * frame];
    Channel* members[4];
    float* memberBuffers[4];
    for (int k = 0; k < count; ++k) {
        strips[k] = Channel{};
        strips[k].compressor.init();
        const float params[9] = {k < 2 ? 1.0f : 0.0f, 1, 0, 0, 40, 64, 20, 64, 64};
        strips[k].compressor.set(params, dsp);
        strips[k].boost.set(k == 1 ? 0.0f : 90.0f, dsp);
        members[k] = &strips[k];
        memberBuffers[k] = buffers[k];
    }
    ArithmeticGuard guard;
    for (auto _ : state) {
        for (int k = 0; k < count; ++k) std::memcpy(buffers[k], input, sizeof(input));
        if (together) {
            Channel::compressGroup(members, memberBuffers, count, frame, scratch, level);
        } else {
            for (int k = 0; k < count; ++k) members[k]->compress(memberBuffers[k], frame, scratch, level);
        }
        benchmark::DoNotOptimize(buffers);
    }
}
BENCHMARK(BM_StripGroup)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t count = 1; count <= 4; ++count)
        for (int64_t together = 0; together < 2; ++together)
            for (int64_t level = 1; level <= bestSimdLevel(); ++level) b->Args({count, together, level});
});

// The channel strip's distortion by mode: 1 overdrive, 2 clip, 3 bit crusher.
void BM_Distortion(benchmark::State& state) {
    dsp.setSampleRate(songSampleRate);
    fillNoise();
    distortion.init();
    const float params[4] = {float(state.range(0)), 48, 100, 70};
    const int32_t level = int32_t(state.range(1));
    ArithmeticGuard guard;
    for (auto _ : state) {
        refill();
        distortion.set(params, dsp);
        distortion.renderStereo(stereo, stereo, frame, level);
        benchmark::DoNotOptimize(stereo);
    }
}
BENCHMARK(BM_Distortion)->Apply([](benchmark::internal::Benchmark* b) { withLevels(b, {1, 2, 3}); });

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
