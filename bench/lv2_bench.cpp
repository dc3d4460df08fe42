// The LV2 plugin's cost in a host: instances at 48 kHz with the built-in song's bank, each
// playing the song's events (data/song.mid through data/song_bank.toml) in 256-frame blocks.
// Reports the share of one core each instance takes. Uses the build tree's bundle.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "lv2/canto_lv2.h"
#include "tests/lv2/lv2_host.h"

namespace {

constexpr double rate = 48000.0;
constexpr uint32_t blockFrames = 256;

// CPU time of the calling thread alone, so time spent waiting or preempted is not counted, and
// neither is work done on other threads.
double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void pluginInstances(benchmark::State& state) {
    // The final 1 replaces any LV2_PATH already in the environment.
    setenv("LV2_PATH", CANTO_BINARY_DIR "/bundles", 1);
    Lv2World world;
    const LilvPlugin* plugin = world.plugin(CANTO_LV2_URI);
    if (!plugin) {
        state.SkipWithError("the plugin is not built");
        return;
    }
    const std::vector<SongEvent> events =
        songEvents(CANTO_TOOL, CANTO_SOURCE_DIR "/data/song.img", rate / 44100.0);
    if (events.empty()) {
        state.SkipWithError("no trace of the song");
        return;
    }
    // back() relies on the empty check above; the tail is 4 s, or 192,000 frames.
    const uint64_t frames = events.back().frame + uint64_t(rate) * 4;   // the song and its tail
    const int32_t count = int32_t(state.range(0));
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Lv2Instance>> instances;
        std::vector<float> left, right;
        for (int32_t i = 0; i < count; ++i) {
            instances.push_back(std::make_unique<Lv2Instance>(world, plugin, rate));
            instances.back()->setPath(CANTO_LV2_BANK_URI, CANTO_SOURCE_DIR "/data/song_bank.toml");
            // One block without events runs while timing is paused, so the cost of an instance's
            // first run stays out of the figures.
            instances.back()->run(blockFrames, {}, left, right);
        }
        state.ResumeTiming();
        const double start = threadSeconds();
        size_t next = 0;
        std::vector<MidiEvent> block;
        for (uint64_t at = 0; at < frames; at += blockFrames) {
            block.clear();
            // next carries over between blocks, so each event is delivered once, at an offset
            // within its block: frame 600 falls in the block at 512, offset 88. This needs events
            // in ascending frame order, since an earlier frame would wrap the unsigned
            // subtraction.
            for (; next < events.size() && events[next].frame < at + blockFrames; ++next)
                block.push_back({uint32_t(events[next].frame - at), events[next].bytes});
            for (auto& instance : instances) {
                left.clear();
                right.clear();
                instance->run(blockFrames, block, left, right);
            }
        }
        cpu += threadSeconds() - start;
        benchmark::DoNotOptimize(left.data());
    }
    // With 100 s of audio, 4 instances and 8 s of CPU time, each instance takes 100 * 8 / 100 / 4
    // = 2 percent of a core and runs at 100 * 4 / 8 = 50 times real time.
    const double audioSeconds = double(frames) / rate * double(state.iterations());
    state.counters["core_percent_per_instance"] = 100.0 * cpu / audioSeconds / count;
    state.counters["realtime_factor_per_instance"] = audioSeconds * count / cpu;
}

} // namespace

BENCHMARK(pluginInstances)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);
