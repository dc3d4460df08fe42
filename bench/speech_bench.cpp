// Cost of the speech synthesizer per control frame: the text step with its frame build
// (seven resonators set from frequencies) and the 128-sample render of the formant voice.
#include <benchmark/benchmark.h>

#include "speech/speech_synth.h"
#include "synth/modules/dsp.h"

namespace {

SpeechSynth::State speech;

void setUp(const char* text) {
    static const char* lyrics[256];
    lyrics[0] = text;
    speech.setSampleRate(uint32_t(songSampleRate));
    speech.init();
    speech.setLyricTable(lyrics);
}

void fillPulses(float* buffer, int32_t frames, int32_t& phase) {
    for (int32_t s = 0; s < frames; ++s) {
        buffer[2 * s] = phase < 20 ? 0.5f : -0.05f;
        buffer[2 * s + 1] = 0.0f;
        phase = (phase + 1) % 337;
    }
}

void SpeechTickAndRender(benchmark::State& state) {
    setUp("hehllowlihtelstaarx");
    ArithmeticGuard guard;
    float buffer[2 * 128];
    int32_t phase = 0;
    for (auto _ : state) {
        fillPulses(buffer, 128, phase);
        speech.tick();
        speech.render(buffer, 128);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(SpeechTickAndRender);

void SpeechTickOnly(benchmark::State& state) {
    setUp("hehllowlihtelstaarx");
    ArithmeticGuard guard;
    for (auto _ : state) {
        speech.tick();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SpeechTickOnly);

} // namespace
