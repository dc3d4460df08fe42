// Numeric helpers: exact oracles, the rounding contract, and our double functions against
// the C library's long double results.
#include "synth/modules/dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/mix_lanes.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {


TEST(Dsp, RoundToInt32) {
    ArithmeticGuard guard;
    struct Case {
        float x;
        int32_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.5f, 0},          {1.5f, 2},           {2.5f, 2},          {-0.5f, 0},
        {-1.5f, -2},        {-2.5f, -2},         {0.49999997f, 0},   {3.7f, 4},
        {-3.7f, -4},        {8388607.5f, 8388608}, {2147483520.0f, 2147483520},
        {-2147483648.0f, INT32_MIN}, {2147483648.0f, INT32_MIN}, {-2147483904.0f, INT32_MIN},
        {1e20f, INT32_MIN}, {inf, INT32_MIN},    {-inf, INT32_MIN},  {nan, INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(roundToInt32(c.x), c.expected) << c.x;
}

TEST(Dsp, SampleRateConstants) {
    ArithmeticGuard guard;
    DspContext dsp{};
    dsp.setSampleRate(44100);
    EXPECT_EQ(dsp.baseIncrement, 12740060.0f);
    EXPECT_EQ(dsp.rateScale, 1.0f);
    EXPECT_EQ(dsp.sin150, 0.021369752f);
    EXPECT_EQ(dsp.cos150, 0.99977165f);
    struct Case {
        int32_t rate, frame;
    };
    const Case cases[] = {{44100, 128}, {48000, 140}, {22050, 64}, {32000, 93}, {96000, 279}};
    for (const Case& c : cases) {
        dsp.setSampleRate(c.rate);
        EXPECT_EQ(dsp.frameLength, c.frame) << c.rate;
    }
}

TEST(Dsp, ExponentialHelpers) {
    ArithmeticGuard guard;
    EXPECT_EQ(expRange10(0.0f), 1.0f / 1024.0f);
    EXPECT_EQ(expRange10(1.0f), 1.0f);
    EXPECT_EQ(expRange11(0.0f), 1.0f / 2048.0f);
    // Integer exponents are exact, including the subnormal range and beyond the ends.
    for (int32_t n = -149; n <= 127; ++n)
        EXPECT_EQ(pow2(float(n)), std::ldexp(1.0f, n)) << n;
    EXPECT_EQ(pow2(-150.0f), 0.0f);
    EXPECT_EQ(pow2(-1e30f), 0.0f);
    EXPECT_TRUE(std::isinf(pow2(128.0f)));
    EXPECT_TRUE(std::isinf(pow2(1e30f)));
    EXPECT_TRUE(std::isnan(pow2(std::numeric_limits<float>::quiet_NaN())));
    // Fractional part toward zero: 2^-1.5 = 2^-0.5 * 2^-1, each rounded once.
    EXPECT_EQ(pow2(-1.5f), float(std::sqrt(0.5)) * 0.5f);
    EXPECT_EQ(pow2(0.5f), float(std::sqrt(2.0)));
    EXPECT_EQ(pow2(12.25f), float(std::pow(2.0, 0.25)) * 4096.0f);
    EXPECT_EQ(powerOf(2.0f, 10.0f), 1024.0f);
    EXPECT_EQ(powerOf(9.0f, 0.5f), 3.0f);
    EXPECT_EQ(powerOf(0.5f, 3.0f), 0.125f);
}

// The context's pow2 remembers recent results: far more arguments than it keeps, asked in one
// order and then the other, give the value of the plain pow2 every time, whichever argument
// last took the slot, and the value of the C library's 2^x rounded to float (the two agree on
// these arguments).
TEST(Dsp, Pow2RepeatsItsResults) {
    ArithmeticGuard guard;
    DspContext dsp{};
    std::vector<float> first;
    for (int i = 0; i < 4096; ++i) first.push_back(dsp.pow2(float(i - 2048) / 256.0f));
    for (int i = 4095; i >= 0; --i) {
        const float x = float(i - 2048) / 256.0f;
        ASSERT_EQ(floatBits(dsp.pow2(x)), floatBits(first[size_t(i)])) << x;
        ASSERT_EQ(floatBits(pow2(x)), floatBits(first[size_t(i)])) << x;
        ASSERT_EQ(first[size_t(i)], float(std::exp2(double(x)))) << x;
    }
    EXPECT_EQ(floatBits(dsp.pow2(-0.0f)), floatBits(1.0f));
    EXPECT_EQ(floatBits(dsp.pow2(0.0f)), floatBits(1.0f));
    EXPECT_TRUE(std::isnan(dsp.pow2(std::numeric_limits<float>::quiet_NaN())));
}

// The fast 2^f gives float(detmath::exp2(f)) bit for bit: a spread of floats of every
// exponent in (-1, 1), both signs (bench/pow2_fraction_check goes through all of them).
TEST(Dsp, Pow2FractionEqualsTheFullFunction) {
    int mismatches = 0;
    for (uint32_t b = 0; b < 0x3F800000u; b += 4093) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            const float f = floatFromBits(b | sign);
            if (floatBits(pow2Fraction(f)) != floatBits(float(detmath::exp2(double(f))))) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Dsp, FastSin) {
    ArithmeticGuard guard;
    EXPECT_EQ(fastSin(0.0f), 0.0f);
    EXPECT_EQ(fastSin(1.0f), 0.84146888f);
    EXPECT_EQ(fastSin(1.5707964f), 0.9999935f);
    for (float x = -20.0f; x < 20.0f; x += 0.37f) {
        EXPECT_NEAR(fastSin(-x), -fastSin(x), 1e-6f) << x;
        EXPECT_NEAR(fastSin(x + 6.2831855f), fastSin(x), 2e-6f) << x;
        EXPECT_NEAR(fastSin(x), std::sin(x), 1e-4f) << x;
    }
}

// Products and sums with a 64-bit constant are rounded once, also where the double result
// falls exactly on a float midpoint. Operands of up to 11 bits keep the long double
// reference exact.
TEST(Dsp, ExactFloatRoundsOnce) {
    ArithmeticGuard guard;
    const double third = 1.0 / 3.0;
    // 3 * (1 + 2^-24) / 3 is a midpoint in double, just above or below it exactly.
    const double nearMid = (1.0 + std::ldexp(1.0, -24)) / 3.0;
    struct Case {
        float a;
        double b;
    };
    const Case products[] = {{3.0f, nearMid}, {-3.0f, nearMid}, {3.0f, third}, {96.0f, nearMid},
                             {3.0f, std::ldexp(nearMid, -140)}, {1.0f, 0.0083143}};
    for (const Case& c : products) {
        const float expected = static_cast<float>(static_cast<long double>(c.a) * static_cast<long double>(c.b));
        EXPECT_EQ(exactfloat::mul(c.a, c.b), expected) << c.a << " * " << c.b;
    }
    // 1 + (2^-24 + 2^-80): the double sum is the midpoint 1 + 2^-24, the exact one lies above.
    EXPECT_EQ(exactfloat::add(1.0f, std::ldexp(1.0, -24) + std::ldexp(1.0, -76)), 1.0f + std::ldexp(1.0f, -23));
    EXPECT_EQ(exactfloat::add(1.0f, std::ldexp(1.0, -24) - std::ldexp(1.0, -77)), 1.0f);
    EXPECT_EQ(exactfloat::add(1.0f, std::ldexp(1.0, -24)), 1.0f);   // a true tie: to even
    uint32_t state = 5;
    for (int i = 0; i < 100000; ++i) {
        state = nextRandom(state);
        const float a = float(int32_t(state) >> 21);   // 11-bit integers
        state = nextRandom(state);
        const double b = double(state) * 1.2345678901234567e-7;
        ASSERT_EQ(exactfloat::mul(a, b), static_cast<float>(static_cast<long double>(a) * static_cast<long double>(b))) << a << " " << b;
    }
}

TEST(Dsp, FastAtan) {
    ArithmeticGuard guard;
    // The reference values are the rational form's exact values in decimal; the float
    // evaluation lands within one unit in the last place of them.
    struct Case {
        float x, expected;
    };
    const Case cases[] = {{0.5f, 0.4636495f}, {1.0f, 0.7853946f}, {2.0f, 1.1071449f},
                          {10.0f, 1.4711272f}, {-10.0f, -1.4711272f}};
    for (const Case& c : cases) EXPECT_NEAR(fastAtan(c.x), c.expected, 1.2e-7f) << c.x;
    float previous = fastAtan(0.0f);
    for (float x = 0.001f; x < 1e6f; x *= 1.01f) {
        float y = fastAtan(x);
        EXPECT_GE(y, previous) << x;
        EXPECT_EQ(fastAtan(-x), -y) << x;
        previous = y;
    }
    // Huge inputs and infinities reach the limit instead of overflowing into NaN.
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {1e13f, 1e20f, 3e38f, inf}) {
        EXPECT_EQ(fastAtan(x), 1.5707964f) << x;
        EXPECT_EQ(fastAtan(-x), -1.5707964f) << x;
    }
    EXPECT_TRUE(std::isnan(fastAtan(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Dsp, RandomAndPhases) {
    EXPECT_EQ(nextRandom(0), 907633515u);
    EXPECT_EQ(nextRandom(1), 1103947680u);
    ArithmeticGuard guard;
    EXPECT_EQ(phaseFromFraction(0.5f), 0x80000000u);
    EXPECT_EQ(phaseFromFraction(1.0f), 0u);
    EXPECT_EQ(phaseFromFraction(2.0f), 0u);
    EXPECT_EQ(phaseFromFraction(127.0f / 128.0f), 4261412864u);
    EXPECT_EQ(phaseToFraction(0xFFFFFFFFu), 1.0f - 1.0f / 8388608.0f);
    EXPECT_EQ(phaseToFraction(0x1FFu), 0.0f);
    EXPECT_EQ(phaseToFraction(0x40000000u), 0.25f);
}

TEST(Dsp, NoiseSeedSequence) {
    DspContext dsp{}, other{};
    dsp.setNoiseSeed(1234);
    uint32_t a = dsp.nextNoiseSeed(), b = dsp.nextNoiseSeed();
    EXPECT_NE(a, b);
    dsp.setNoiseSeed(1234);
    other.setNoiseSeed(1234);
    EXPECT_EQ(dsp.nextNoiseSeed(), a);
    EXPECT_EQ(other.nextNoiseSeed(), a);   // each context keeps its own sequence
    EXPECT_EQ(dsp.nextNoiseSeed(), b);
    EXPECT_EQ(other.nextNoiseSeed(), b);
}

// Distance in units of the last place of the exact value.
double ulpError(double got, long double exact) {
    if (exact == 0.0L) return got == 0.0 ? 0.0 : 1e9;
    int e;
    std::frexp(static_cast<double>(exact), &e);
    long double ulp = std::ldexp(1.0L, e - 53 < -1074 ? -1074 : e - 53);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

TEST(Dsp, DetmathAccuracy) {
    ArithmeticGuard guard;
    struct Function {
        const char* name;
        double (*ours)(double);
        long double (*exact)(long double);
        double low, high;
    };
    const Function functions[] = {
        {"exp2", detmath::exp2, [](long double x) { return std::exp2(x); }, -1070.0, 1023.0},
        {"exp", detmath::exp, [](long double x) { return std::exp(x); }, -740.0, 709.0},
        {"log2", detmath::log2, [](long double x) { return std::log2(x); }, 1e-300, 1e300},
        {"log2 near 1", detmath::log2, [](long double x) { return std::log2(x); }, 0.7, 1.4},
        {"sin", detmath::sin, [](long double x) { return std::sin(x); }, -1000.0, 1000.0},
        {"cos", detmath::cos, [](long double x) { return std::cos(x); }, -1000.0, 1000.0},
        {"sin small", detmath::sin, [](long double x) { return std::sin(x); }, -1.0, 1.0},
        {"atan", detmath::atan, [](long double x) { return std::atan(x); }, -50.0, 50.0},
        {"atan wide", detmath::atan, [](long double x) { return std::atan(x); }, -1e20, 1e20},
        {"sqrt", detmath::sqrt, [](long double x) { return std::sqrt(x); }, 0.0, 1e10},
    };
    for (const Function& f : functions) {
        uint32_t state = 12345;
        double worst = 0.0;
        for (int i = 0; i < 20000; ++i) {
            state = nextRandom(state);
            double u = double(state) / 4294967296.0;
            double x;
            if (f.low > 0.0 && f.high / f.low > 1e3)   // log-uniform over a wide positive range
                x = std::exp(std::log(f.low) + u * (std::log(f.high) - std::log(f.low)));
            else
                x = f.low + u * (f.high - f.low);
            double error = ulpError(f.ours(x), f.exact(static_cast<long double>(x)));
            if (error > worst) worst = error;
        }
        EXPECT_LE(worst, 1.25) << f.name;   // about one unit in the last place
    }
}

TEST(Dsp, DetmathSpecialValues) {
    ArithmeticGuard guard;
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(detmath::exp2(0.0), 1.0);
    EXPECT_EQ(detmath::exp2(-1074.0), std::ldexp(1.0, -1074));
    EXPECT_EQ(detmath::exp2(1024.0), inf);
    EXPECT_EQ(detmath::exp2(-2000.0), 0.0);
    EXPECT_EQ(detmath::exp(0.0), 1.0);
    EXPECT_EQ(detmath::log2(1.0), 0.0);
    EXPECT_EQ(detmath::log2(std::ldexp(1.0, -1074)), -1074.0);
    EXPECT_EQ(detmath::log2(0.0), -inf);
    EXPECT_TRUE(std::isnan(detmath::log2(-1.0)));
    EXPECT_EQ(detmath::sin(0.0), 0.0);
    EXPECT_EQ(detmath::cos(0.0), 1.0);
    EXPECT_TRUE(std::isnan(detmath::sin(inf)));
    for (double huge : {3e9, -7.5e15, 1e100, -1.7e308}) {
        EXPECT_LE(std::fabs(detmath::sin(huge)), 1.0) << huge;
        EXPECT_LE(std::fabs(detmath::cos(huge)), 1.0) << huge;
    }
    EXPECT_EQ(detmath::atan(inf), std::atan(inf));
    EXPECT_EQ(detmath::sqrt(4.0), 2.0);
    EXPECT_EQ(detmath::sqrt(std::ldexp(1.0, -1074)), std::ldexp(1.0, -537));
}

TEST(Dsp, SqrtfIsCorrectlyRounded) {
    ArithmeticGuard guard;
    // Every float in a few full binades, plus a spread of the rest.
    for (uint32_t b = 0x3F800000u; b < 0x40800000u; b += 7) {
        float x = floatFromBits(b);
        ASSERT_EQ(floatBits(detmath::sqrtf(x)), floatBits(std::sqrt(x))) << x;
    }
    uint32_t state = 99;
    for (int i = 0; i < 200000; ++i) {
        state = nextRandom(state);
        float x = floatFromBits(state & 0x7F7FFFFFu);
        ASSERT_EQ(floatBits(detmath::sqrtf(x)), floatBits(std::sqrt(x))) << x;
    }
    EXPECT_EQ(detmath::sqrtf(0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(detmath::sqrtf(-1.0f)));
}

#if defined(__SSE2__)
TEST(Dsp, GuardSetsAndRestoresArithmeticMode) {
    // Caller runs round-toward-zero with flush-to-zero and denormals-are-zero.
    const unsigned callerMode = (_mm_getcsr() & ~0x6000u) | 0x6000u | 0x8040u;
    const unsigned original = _mm_getcsr();
    _mm_setcsr(callerMode);
    {
        ArithmeticGuard guard;
        volatile float tiny = 1e-30f, scale = 1e-10f;
        EXPECT_GT(tiny * scale, 0.0f);          // subnormal kept
        EXPECT_EQ(roundToInt32(2.7f), 3);       // nearest
        EXPECT_EQ(_mm_getcsr() & 0xFF80u, 0x1F80u);
    }
    EXPECT_EQ(_mm_getcsr(), callerMode);
    _mm_setcsr(original);
}
#endif

// Every kind of float, alone in a run of ordinary values at each place of a vector and of the
// scalar tail, with every kernel: only infinities and NaNs (any sign, quiet or signalling) count as not finite.
TEST(Dsp, AllFiniteTellsInfinitiesAndNaNsFromEveryOtherValue) {
    struct Case {
        uint32_t bits;
        bool finite;
    };
    const Case cases[] = {
        {0x00000000u, true},  {0x80000000u, true},  {0x00000001u, true},  {0x807FFFFFu, true},
        {0x00800000u, true},  {0x7F7FFFFFu, true},  {0xFF7FFFFFu, true},  {0x3F800000u, true},
        {0x7F800000u, false}, {0xFF800000u, false}, {0x7FC00000u, false}, {0xFFC00000u, false},
        {0x7F800001u, false}, {0xFFFFFFFFu, false}, {0x7FBFFFFFu, false},
    };
    for (const Case& c : cases) {
        for (int count : {1, 3, 4, 7, 8, 13, 16, 37}) {
            for (int at = 0; at < count; ++at) {
                std::vector<float> values(size_t(count), 0.25f);
                values[size_t(at)] = floatFromBits(c.bits);
                EXPECT_EQ(allFinite(values.data(), count), c.finite) << std::hex << c.bits << " at " << at;
                for (int32_t level = 0; level <= bestSimdLevel(); ++level)
                    EXPECT_EQ(allFiniteLanes(values.data(), count, level), c.finite)
                        << std::hex << c.bits << " at " << at << " level " << level;
            }
        }
    }
    EXPECT_TRUE(allFinite(nullptr, 0));
}

} // namespace
