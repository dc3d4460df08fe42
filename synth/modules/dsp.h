// Numeric helpers shared by the sound modules and effects, and the per-engine context that
// holds the sample-rate constants. Every helper is deterministic: no libm call decides a bit
// of the output.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

// The rate the songs are made for, in Hz: the player and the sound output run at it, the
// tick arithmetic is exact at it (441 samples per 10 ms) and the engine's rate-dependent
// constants are defined against it (rateScale 1 and frameLength 128 there).
constexpr int32_t songSampleRate = 44100;

// Nearest integer, ties to even; 0x80000000 for NaN and anything outside int32. The one
// float-to-integer conversion of the engine.
int32_t roundToInt32(float x);

float pow2(float x);                       // 2^x (see DspContext::pow2 for the remembered form)
float pow2Fraction(float f);               // float(detmath::exp2(f)) for |f| < 1, sooner
float expRange10(float x);                 // 2^(10 (x - 1)): 0..1 -> 2^-10..1
float expRange11(float x);                 // 2^(11 (x - 1)): 0..1 -> 2^-11..1
float powerOf(float base, float exponent); // base^exponent, base > 0
float fastSin(float angle);                // radians, polynomial sine (see sinePolynomial)
float fastAtan(float x);                   // rational arctangent; +-pi/2 beyond about 2^42

uint32_t nextRandom(uint32_t state);       // state * 196314165 + 907633515
// Top 23 bits as a fraction in [0, 1). Inline: the oscillators call it every sample. The
// signed conversion is exact (the value is below 2^23) and, unlike the unsigned one, a
// single instruction that the compiler can vectorise.
inline float phaseToFraction(uint32_t phase) { return float(int32_t(phase >> 9)) * (1.0f / 8388608.0f); }
uint32_t phaseFromFraction(float v);       // roundToInt32(v * 2^31) << 1

// Double-precision functions of our own, so results do not depend on the C library.
// Each is accurate to about one unit in the last place of a double (sin and cos for |x| up
// to about 1e6; beyond that the argument reduction loses accuracy but stays deterministic).
namespace detmath {
double exp2(double x);
double log2(double x);   // x > 0
double exp(double x);
double sin(double x);
double cos(double x);
double atan(double x);
double sqrt(double x);
float sqrtf(float x);    // correctly rounded
} // namespace detmath

// Slots of DspContext's memo of recent pow2 results.
constexpr uint32_t pow2MemoBits = 10;
constexpr uint32_t pow2MemoSize = 1u << pow2MemoBits;

// What the modules and effects of one engine share: the sample-rate constants, the source of
// noise seeds and a memo of recent pow2 results. The engine owns one and hands it to every
// module's set (and the seeds to their init), so engines side by side share nothing. A plain
// record: zeroed it has no fixed seed and an empty memo.
struct DspContext {
    // Sample-rate constants, written once by setSampleRate at engine initialisation.
    float baseIncrement;   // 261.62558 * 2^31 / sampleRate: phase step of middle C
    float rateScale;       // songSampleRate / sampleRate
    float sin150;          // sin(2 pi 150 / sampleRate)
    float cos150;          // cos(2 pi 150 / sampleRate)
    int32_t frameLength;   // samples per control frame: 128 at 44.1 kHz

    // Noise seeds (oscillator noise, LFO sample-and-hold). By default each seed reads a
    // free-running high-resolution counter; after setNoiseSeed the seeds follow a fixed
    // sequence from that seed, so whole renders repeat bit for bit. Kept by engine init.
    uint32_t noiseSeedFixed;   // non-zero: follow noiseSeedState
    uint32_t noiseSeedState;

    // Every voice and channel rebuilds its parameters each control frame, mostly from the
    // same values as the frame before, and each exponential costs a long chain of double
    // operations; pow2 is a pure function of its argument, so a remembered result is the one
    // it would compute. Direct-mapped on the argument's bits; the argument is stored
    // inverted, so the zeroed table holds the NaN pattern 0xFFFFFFFF, which is never looked up.
    uint32_t pow2MemoArgument[pow2MemoSize];
    float pow2MemoResult[pow2MemoSize];

    void setSampleRate(int32_t sampleRate);   // Hz
    float pow2(float x);                      // bit for bit ::pow2(x)
    float expRange10(float x) { return pow2((x - 1.0f) * 10.0f); }
    float expRange11(float x) { return pow2((x - 1.0f) * 11.0f); }
    uint32_t nextNoiseSeed();
    void setNoiseSeed(uint32_t seed);
    void clearNoiseSeed();
};
static_assert(std::is_trivially_copyable_v<DspContext>);

// Arithmetic mode of command processing and rendering: round to nearest, exceptions masked,
// subnormals kept (no flush-to-zero). Restores the caller's mode when it goes out of scope.
class ArithmeticGuard {
public:
    ArithmeticGuard();
    ~ArithmeticGuard();
    ArithmeticGuard(const ArithmeticGuard&) = delete;
    ArithmeticGuard& operator=(const ArithmeticGuard&) = delete;

private:
    uint32_t saved;
};

// The bit pattern of a float and back.
inline uint32_t floatBits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline float floatFromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// True when none of count values is infinite or NaN. x - x is +0 for every finite x (a
// subnormal too) and NaN for the others, so the bits of all the differences or'ed together are
// zero exactly when every value is finite: one subtraction and one or per value, no branch,
// so the loop vectorises.
inline bool allFinite(const float* values, int count) {
    uint32_t bad = 0;
    for (int i = 0; i < count; ++i) bad |= floatBits(values[i] - values[i]);
    return bad == 0;
}

// Float arithmetic with a 64-bit constant operand: the exact result of each operation is
// rounded to float once, as in a machine whose every intermediate is single precision.
namespace exactfloat {

// Rounds hi + lo (|lo| at most half an ulp of hi) to float in one step. A plain cast of hi
// can only differ when hi lies exactly halfway between two floats; then lo decides.
inline float roundSum(double hi, double lo) {
    float f = float(hi);
    if (lo == 0.0 || double(f) == hi) return f;
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    float other;
    if (f == 0.0f) {
        b = hi > 0.0 ? 1u : 0x80000001u;
    } else {
        bool away = (double(f) < hi) == (f > 0.0f);
        b = away ? b + 1 : b - 1;
    }
    std::memcpy(&other, &b, sizeof other);
    if ((double(f) + double(other)) * 0.5 != hi) return f;
    return (lo > 0.0) == (other > f) ? other : f;
}

// Whether a double result may sit exactly halfway between two floats, the one case where
// casting it to float is not the single rounding of the exact value: a normal-range value
// whose 29 bits below float precision read 1000...0, or anything in the subnormal range.
inline bool mayBeFloatMidpoint(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return (b & 0x1FFFFFFFull) == 0x10000000ull || ((b >> 52) & 0x7FF) < 897;
}

// a * b: b split into 26- and 27-bit halves makes both partial products exact.
inline float mul(float a, double b) {
    const double product = double(a) * b;
    if (!mayBeFloatMidpoint(product)) return float(product);
    const double splitter = 134217729.0;   // 2^27 + 1
    double t = splitter * b;
    double high = t - (t - b);
    double low = b - high;
    double p = double(a) * high;
    double q = double(a) * low;
    double s = p + q;
    double bp = s - p;
    return roundSum(s, (p - (s - bp)) + (q - bp));
}

// a + b.
inline float add(float a, double b) {
    double x = double(a);
    double s = x + b;
    if (!mayBeFloatMidpoint(s)) return float(s);
    double bp = s - x;
    return roundSum(s, (x - (s - bp)) + (b - bp));
}

} // namespace exactfloat

// The sine polynomial's coefficients of z^3, z^2 and z: 64-bit values.
constexpr double sineCubic = -0.00018542, sineQuadratic = 0.0083143, sineLinear = -0.16666;

// 1 + z (-0.16666 + z (0.0083143 + z (-0.00018542))), z = y^2: the sine polynomial of
// fastSin and the oscillator, sin(y) ~ y times this for |y| <= pi/2. Every product and sum
// with a coefficient is rounded once to float.
inline float sinePolynomial(float z) {
    float p = exactfloat::mul(z, sineCubic);
    p = exactfloat::add(p, sineQuadratic);
    p = z * p;
    p = exactfloat::add(p, sineLinear);
    p = z * p;
    return 1.0f + p;
}
