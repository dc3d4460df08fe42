// Every float pattern through the vector kernels' sine polynomial at every instruction set
// this processor has, against sinePolynomial: the kernels' single casts must give the same
// bits for all 2^32 of them. Not a timing: a proof by enumeration, run by hand after a change.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/oscillator_lanes.h"
#include "synth/modules/dsp.h"

int main() {
    const unsigned threads = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 4;
    constexpr uint32_t chunk = 1u << 16;
    constexpr uint32_t chunks = uint32_t((uint64_t(1) << 32) / chunk);
    std::atomic<uint64_t> mismatches{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::vector<float> z(chunk), expected(chunk), actual(chunk);
            for (uint32_t c = t; c < chunks; c += threads) {
                for (uint32_t i = 0; i < chunk; ++i) {
                    z[i] = floatFromBits(c * chunk + i);
                    expected[i] = sinePolynomial(z[i]);
                }
                for (int32_t level = 1; level <= bestSimdLevel(); ++level) {
                    sinePolynomialLanes(z.data(), actual.data(), int(chunk), level);
                    for (uint32_t i = 0; i < chunk; ++i)
                        if (floatBits(actual[i]) != floatBits(expected[i])) {
                            if (mismatches++ < 5)
                                std::printf("level %d: mismatch at pattern %08x\n", level, c * chunk + i);
                        }
                }
            }
        });
    }
    for (std::thread& t : pool) t.join();
    std::printf("2^32 patterns at levels 1..%d, %llu mismatches\n", bestSimdLevel(),
                (unsigned long long)mismatches.load());
    return mismatches.load() == 0 ? 0 : 1;
}
