// The output thread's cost: one pass of a usual size against the in-memory device, and the
// live output on this machine's sound device while the built-in song plays (wake-up
// interval, frames per pass and the thread's share of one core).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "data/embedded.h"
#include "output/sound_output.h"
#include "output/sound_output_testing.h"
#include "player/song_player.h"
#include "tests/support/fake_sound_device.h"

namespace {

int32_t constantRender(void*, float* output, int32_t frames) {
    for (int32_t k = 0; k < 2 * frames; ++k) output[k] = 0.25f;
    return 0;
}

// Render, convert and write 928 frames (one 21 ms pass), the device cursor moving on.
void outputPass(benchmark::State& state) {
    fakeSoundDevice().reset();
    SoundOutput::testing::setDeviceFactory(createFakeSoundDevice);
    SoundOutput::testing::setThreadEnabled(false);
    SoundOutput::open(constantRender, nullptr, nullptr);
    uint32_t cursor = 0;
    for (auto _ : state) {
        cursor = (cursor + 928 * 4) % 65536;
        fakeSoundDevice().playCursor = cursor;
        SoundOutput::testing::runPass();
    }
    SoundOutput::close();
    SoundOutput::testing::setThreadEnabled(true);
    SoundOutput::testing::setDeviceFactory(nullptr);
    state.SetItemsProcessed(int64_t(state.iterations()) * 928);
}
BENCHMARK(outputPass);

struct LiveRecord {
    std::vector<double> wakeTimes;       // seconds, steady clock
    std::vector<int32_t> frames;
    std::vector<double> threadCpu;       // seconds of the output thread's CPU time so far
};
LiveRecord live;

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

int32_t timedRender(void* context, float* output, int32_t frames) {
    live.wakeTimes.push_back(seconds(CLOCK_MONOTONIC));
    live.frames.push_back(frames);
    live.threadCpu.push_back(seconds(CLOCK_THREAD_CPUTIME_ID));
    return SongPlayer::renderCallback(context, output, frames);
}

// The built-in song through the platform's device for a few seconds.
void liveOutput(benchmark::State& state) {
    for (auto _ : state) {
        live = LiveRecord{};
        live.wakeTimes.reserve(4096);
        live.frames.reserve(4096);
        live.threadCpu.reserve(4096);
        static SongPlayer player;
        player.open(songImage);
        player.play();
        if (!SoundOutput::open(timedRender, &player, nullptr)) {
            state.SkipWithError("no sound device");
            return;
        }
        SoundOutput::setVolume(1.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(int(state.range(0))));
        SoundOutput::close();
        player.stop();
        state.SetIterationTime(double(state.range(0)) * 1e-3);
    }
    size_t passes = live.wakeTimes.size();
    if (passes < 3) return;
    std::vector<double> intervals;
    for (size_t i = 1; i < passes; ++i) intervals.push_back(live.wakeTimes[i] - live.wakeTimes[i - 1]);
    std::sort(intervals.begin(), intervals.end());
    double span = live.wakeTimes.back() - live.wakeTimes.front();
    double mean = span / double(passes - 1);
    int64_t frames = 0;
    for (int32_t f : live.frames) frames += f;
    state.counters["passes"] = double(passes);
    state.counters["interval_mean_ms"] = mean * 1e3;
    state.counters["interval_p50_ms"] = intervals[intervals.size() / 2] * 1e3;
    state.counters["interval_max_ms"] = intervals.back() * 1e3;
    state.counters["frames_per_pass"] = double(frames) / double(passes);
    state.counters["thread_cpu_percent"] = 100.0 * (live.threadCpu.back() - live.threadCpu.front()) / span;
}
BENCHMARK(liveOutput)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
