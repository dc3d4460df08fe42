// Every float pattern through the vector kernels' sine polynomial at every instruction set
// this processor has, against sinePolynomial: the kernels' single casts must give the same
// bits for all 2^32 of them, and the form the sine and FM kernels use for squares for every
// float in [0, 64] and every NaN; and every pattern of turns through the FM kernels' sine,
// against fastSin(6.2831855 * turns), which shows that the squares FM forms stay in that
// range. Not a timing: a proof by enumeration, run by hand after a change; the argument is
// the number of threads (default: every processor).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/oscillator_lanes.h"
#include "synth/modules/dsp.h"

namespace {

// The patterns of floats in [0, 64] and of NaNs, both signs.
bool isSquare(uint32_t bits) {
    return bits <= floatBits(64.0f) || (bits & 0x7FFFFFFFu) > 0x7F800000u;
}

} // namespace

int main(int argc, char** argv) {
    unsigned threads = argc > 1 ? unsigned(std::atoi(argv[1])) : std::thread::hardware_concurrency();
    if (threads == 0) threads = 4;
    constexpr uint32_t chunk = 1u << 16;
    constexpr uint32_t chunks = uint32_t((uint64_t(1) << 32) / chunk);
    const char* const forms[3] = {"any value", "squares", "FM sine"};
    std::atomic<uint64_t> mismatches[3] = {}, squaresChecked{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::vector<float> z(chunk), expected(chunk), sines(chunk), actual(chunk), squares, squaresExpected;
            squares.reserve(chunk);
            squaresExpected.reserve(chunk);
            auto check = [&](const float* expect, const float* got, const float* in, int n, int32_t level,
                             int form) {
                for (int i = 0; i < n; ++i)
                    if (floatBits(got[i]) != floatBits(expect[i]) && mismatches[form]++ < 5)
                        std::printf("level %d, %s: mismatch at pattern %08x\n", level, forms[form], floatBits(in[i]));
            };
            for (uint32_t c = t; c < chunks; c += threads) {
                squares.clear();
                squaresExpected.clear();
                for (uint32_t i = 0; i < chunk; ++i) {
                    z[i] = floatFromBits(c * chunk + i);
                    expected[i] = sinePolynomial(z[i]);
                    sines[i] = fastSin(6.2831855f * z[i]);
                    if (isSquare(c * chunk + i)) {
                        squares.push_back(z[i]);
                        squaresExpected.push_back(expected[i]);
                    }
                }
                // Whole vectors, so no square is left to the reference: the last one repeated.
                while (!squares.empty() && squares.size() % 8 != 0) {
                    squares.push_back(squares.back());
                    squaresExpected.push_back(squaresExpected.back());
                }
                const int n = int(squares.size());
                squaresChecked += uint64_t(n);
                for (int32_t level = 1; level <= bestSimdLevel(); ++level) {
                    sinePolynomialLanes(z.data(), actual.data(), int(chunk), level);
                    check(expected.data(), actual.data(), z.data(), int(chunk), level, 0);
                    sinePolynomialLanes(squares.data(), actual.data(), n, level, true);
                    check(squaresExpected.data(), actual.data(), squares.data(), n, level, 1);
                    fastSinTurns(z.data(), actual.data(), int(chunk), level);
                    check(sines.data(), actual.data(), z.data(), int(chunk), level, 2);
                }
            }
        });
    }
    for (std::thread& t : pool) t.join();
    uint64_t total = 0;
    for (int form = 0; form < 3; ++form) {
        std::printf("%s: %llu mismatches\n", forms[form], (unsigned long long)mismatches[form].load());
        total += mismatches[form].load();
    }
    std::printf("2^32 patterns, %llu squares and 2^32 turns at levels 1..%d, %llu mismatches\n",
                (unsigned long long)squaresChecked.load(), bestSimdLevel(), (unsigned long long)total);
    return total == 0 ? 0 : 1;
}
