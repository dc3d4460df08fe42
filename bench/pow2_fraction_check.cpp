// Every float f with |f| < 1 through pow2Fraction and through float(detmath::exp2(f)): the
// fast path must give the same bits for all of them. Prints how often it left the decision
// to the full function. Not a timing: a proof by enumeration, run by hand after a change.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "synth/modules/dsp.h"

int main() {
    // Bit patterns 0 .. 0x3F7FFFFF are the floats in [0, 1); the sign bit gives (-1, 0].
    constexpr uint32_t below1 = 0x3F800000u;
    const unsigned threads = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 4;
    std::atomic<uint64_t> mismatches{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            uint64_t bad = 0;
            for (uint32_t b = t; b < below1; b += threads) {
                for (uint32_t sign : {0u, 0x80000000u}) {
                    const float f = floatFromBits(b | sign);
                    const float fast = pow2Fraction(f);
                    const float full = float(detmath::exp2(double(f)));
                    if (floatBits(fast) != floatBits(full)) {
                        if (++bad <= 5) std::printf("mismatch at %a: %a against %a\n", double(f), double(fast), double(full));
                    }
                }
            }
            mismatches += bad;
        });
    }
    for (std::thread& t : pool) t.join();
    std::printf("%llu floats in (-1, 1), %llu mismatches\n", 2ull * below1, (unsigned long long)mismatches.load());
    return mismatches.load() == 0 ? 0 : 1;
}
