// Numeric helpers, the per-engine context (sample-rate constants, noise seeds, pow2 memo),
// our own double-precision elementary functions and the arithmetic-mode guard.
#include "synth/modules/dsp.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define CANTO_HAVE_SSE 1
#include <immintrin.h>
#else
#include <cfenv>
#endif

#if !defined(CANTO_HAVE_SSE)
#include <chrono>
#endif

namespace {

uint64_t doubleBits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double doubleFromBits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// 2^n for n in -1022..1023, exactly.
double doublePow2(int32_t n) { return doubleFromBits(uint64_t(int64_t(n) + 1023) << 52); }

// x rounded toward zero to an integer, on the bit pattern (no library call).
float truncFloat(float x) {
    uint32_t b = floatBits(x);
    int32_t e = int32_t((b >> 23) & 0xFF) - 127;
    if (e >= 23) return x;                      // already integral, or inf/NaN
    if (e < 0) return floatFromBits(b & 0x80000000u);
    return floatFromBits(b & ~(0x007FFFFFu >> e));
}

// Rounds the exact value hi + lo (|lo| at most half an ulp of hi) to float in one step.
// A plain cast can only go wrong when hi sits exactly on a midpoint between two floats;
// then the sign of lo decides.
constexpr double kLn2 = 6.93147180559945309417e-01;
constexpr double kLn2High = 6.93147180369123816490e-01;   // low bits zero: n * kLn2High is exact
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kLog2e = 1.44269504088896338700e+00;

// e^r for |r| <= 0.35, Taylor series to r^17 (truncation below 1e-19 relative).
double expKernel(double r) {
    double p = 1.0 / 355687428096000.0;          // 1/17!
    p = p * r + 1.0 / 20922789888000.0;
    p = p * r + 1.0 / 1307674368000.0;
    p = p * r + 1.0 / 87178291200.0;
    p = p * r + 1.0 / 6227020800.0;
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    // 1 + r + r^2 p', summed so the small terms are added before the 1.
    return 1.0 + (r + r * r * p);
}

// m * 2^n for m in [0.5, 2], handling results that overflow or fall into subnormals.
double scaleByPow2(double m, int32_t n) {
    if (n > 1023) {
        m *= doublePow2(1023);
        n -= 1023;
        if (n > 1023) n = 1023;
        return m * doublePow2(n);
    }
    if (n < -1022) {
        // Bring m down within the normal range first (exact), then round once.
        m *= doublePow2(-1022 + 60);
        n += 1022 - 60;
        if (n < -1022) n = -1022;
        return m * doublePow2(n);
    }
    return m * doublePow2(n);
}

// Nearest integer of a double within +-2^31, ties away from zero (any rule will do here).
int32_t nearestIndex(double x) { return int32_t(x < 0.0 ? x - 0.5 : x + 0.5); }

// Sine and cosine of r + lo with |r| <= pi/4 + a little, Taylor series.
double sinKernel(double r, double lo) {
    double z = r * r;
    double p = -1.0 / 121645100408832000.0;      // -1/19!
    p = p * z + 1.0 / 355687428096000.0;
    p = p * z - 1.0 / 1307674368000.0;
    p = p * z + 1.0 / 6227020800.0;
    p = p * z - 1.0 / 39916800.0;
    p = p * z + 1.0 / 362880.0;
    p = p * z - 1.0 / 5040.0;
    p = p * z + 1.0 / 120.0;
    p = p * z - 1.0 / 6.0;
    // sin(r + lo) ~ sin(r) + lo cos(r) ~ r + (r^3 p + lo (1 - r^2/2)).
    return r + (r * z * p + lo * (1.0 - 0.5 * z));
}

double cosKernel(double r, double lo) {
    double z = r * r;
    double p = 1.0 / 2432902008176640000.0;      // 1/20!
    p = p * z - 1.0 / 6402373705728000.0;
    p = p * z + 1.0 / 20922789888000.0;
    p = p * z - 1.0 / 87178291200.0;
    p = p * z + 1.0 / 479001600.0;
    p = p * z - 1.0 / 3628800.0;
    p = p * z + 1.0 / 40320.0;
    p = p * z - 1.0 / 720.0;
    p = p * z + 1.0 / 24.0;
    // cos(r + lo) ~ cos(r) - lo sin(r). Split 1 - z/2 so the rounding of z/2 is carried.
    double hz = 0.5 * z;
    double w = 1.0 - hz;
    double tail = ((1.0 - w) - hz) + (z * z * p - r * lo);
    return w + tail;
}

// x rounded toward zero to an integer, on the bit pattern.
double truncDouble(double x) {
    uint64_t b = doubleBits(x);
    int32_t e = int32_t((b >> 52) & 0x7FF) - 1023;
    if (e >= 52) return x;
    if (e < 0) return doubleFromBits(b & 0x8000000000000000ull);
    return doubleFromBits(b & ~(0x000FFFFFFFFFFFFFull >> e));
}

// x = n pi/2 + (r + lo), Cody-Waite in three parts; accurate for |x| below about 1e6.
// Beyond 2^30 a double no longer pins the phase down; such arguments are first brought
// below 2^30 coarsely, so the result stays a deterministic value in [-1, 1].
int32_t reduceHalfPi(double x, double* r, double* lo) {
    constexpr double kTwoPiDouble = 6.28318530717958647693;
    while (!(x < 1073741824.0 && x > -1073741824.0)) x -= truncDouble(x / kTwoPiDouble) * kTwoPiDouble;
    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    constexpr double kPio2a = 1.57079632673412561417e+00;   // 33 bits
    constexpr double kPio2b = 6.07710050630396597660e-11;   // 33 bits
    constexpr double kPio2c = 2.02226624879595063154e-21;   // rest
    int32_t n = nearestIndex(x * kTwoOverPi);
    double fn = double(n);
    double a = x - fn * kPio2a;          // exact
    double w = fn * kPio2b;              // exact
    double s = a - w;
    double bp = s - a;
    double err = (a - (s - bp)) + (-w - bp);
    err -= fn * kPio2c;
    double hi = s + err;
    *lo = err - (hi - s);
    *r = hi;
    return n;
}

// atan(t) for |t| <= 0.44, Taylor series to t^49 (truncation below 1e-18 relative).
double atanKernel(double t) {
    double z = t * t;
    double p = 0.0;
    for (int32_t k = 24; k >= 1; --k) {
        double c = 1.0 / double(2 * k + 1);
        p = p * z + ((k & 1) ? -c : c);
    }
    return t + t * z * p;
}

} // namespace

void DspContext::setSampleRate(int32_t sampleRate) {
    float inverse = 1.0f / float(sampleRate);
    baseIncrement = 261.62558f * 2147483648.0f * inverse;
    rateScale = float(songSampleRate) * inverse;
    float w = 6.2831855f * inverse * 150.0f;
    sin150 = float(detmath::sin(double(w)));
    cos150 = float(detmath::cos(double(w)));
    frameLength = roundToInt32(128.0f * float(sampleRate) / float(songSampleRate) + 0.5f);
}

int32_t roundToInt32(float x) {
#if defined(CANTO_HAVE_SSE)
    // Under round-to-nearest the conversion rounds ties to even and yields 0x80000000 on overflow.
    return _mm_cvtss_si32(_mm_set_ss(x));
#else
    if (!(x > -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;   // -2^31 itself too
    float a = x < 0.0f ? -x : x;
    // Adding and removing 2^23 leaves the nearest integer, ties to even; from 2^23 up every
    // float is an integer already, and the largest below 2^31 fits.
    if (a < 8388608.0f) a = (a + 8388608.0f) - 8388608.0f;
    int32_t n = int32_t(a);
    return x < 0.0f ? -n : n;
#endif
}

namespace {

// 2^(j/16) for j = 0..15, each the double nearest to it.
constexpr double pow2Sixteenths[16] = {
    0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
    0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
    0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
    0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0,
};
// 1/2, 1 and 2: the whole part of k/16 for k = -16..16.
constexpr double pow2Halves[3] = {0.5, 1.0, 2.0};

} // namespace

// float(detmath::exp2(f)) for |f| < 1, the same bits sooner: 2^f as 2^(k/16) 2^r with
// |r| <= 1/32 and a short series, good to a few units in the last place of a double; where
// that lies close to a midpoint between two floats, which its rounding and that of
// detmath::exp2 might take to different sides, the full function decides. (Checked equal
// to it for every float in (-1, 1) by bench/pow2_fraction_check.)
float pow2Fraction(float f) {
    const double x = double(f);
    const int32_t k = nearestIndex(x * 16.0);       // exact product, |k| <= 16
    const double r = x - double(k) * (1.0 / 16.0);  // exact, |r| <= 1/32
    const double t = r * kLn2;
    double p = 1.0 / 5040.0;
    p = p * t + 1.0 / 720.0;
    p = p * t + 1.0 / 120.0;
    p = p * t + 1.0 / 24.0;
    p = p * t + 1.0 / 6.0;
    p = p * t + 0.5;
    p = p * t + 1.0;
    p = p * t + 1.0;
    const double y = pow2Sixteenths[k & 15] * pow2Halves[(k >> 4) + 1] * p;   // in (1/2, 2)
    // The 29 bits below a float's last place: 0x10000000 is the midpoint.
    const int32_t below = int32_t(doubleBits(y) & 0x1FFFFFFFu) - 0x10000000;
    if (below > -4096 && below < 4096) return float(detmath::exp2(x));
    return float(y);
}

namespace {

// 2^x for a number x.
float computePow2(float x) {
    float whole = truncFloat(x);
    float fraction = x - whole;                 // exact
    if (whole >= 128.0f) return floatFromBits(0x7F800000u);
    if (whole <= -150.0f) return 0.0f;
    int32_t n = roundToInt32(whole);
    float m = pow2Fraction(fraction);           // in (1/2, 2), rounded once
    if (n < -126) {
        // m * 2^-64 stays normal (exact); the second product rounds once.
        m *= floatFromBits(uint32_t(-64 + 127) << 23);
        return m * floatFromBits(uint32_t(n + 64 + 127) << 23);
    }
    return m * floatFromBits(uint32_t(n + 127) << 23);
}

} // namespace

float pow2(float x) { return x != x ? x : computePow2(x); }

float DspContext::pow2(float x) {
    if (x != x) return x;
    const uint32_t bits = floatBits(x);
    const uint32_t slot = (bits * 2654435761u) >> (32 - pow2MemoBits);
    if (pow2MemoArgument[slot] == ~bits) return pow2MemoResult[slot];
    const float result = computePow2(x);
    pow2MemoArgument[slot] = ~bits;
    pow2MemoResult[slot] = result;
    return result;
}

float expRange10(float x) { return pow2((x - 1.0f) * 10.0f); }
float expRange11(float x) { return pow2((x - 1.0f) * 11.0f); }

float powerOf(float base, float exponent) {
    // Computed in double and rounded once to float.
    return float(detmath::exp2(double(exponent) * detmath::log2(double(base))));
}

float fastSin(float angle) {
    constexpr float kTwoPi = 6.2831855f;
    constexpr float kPi = 3.1415927f;
    constexpr float kHalfPi = 1.5707964f;
    constexpr float kThreeHalfPi = 4.712389f;
    float r = angle - kTwoPi * truncFloat(angle / kTwoPi);
    if (r < 0.0f) r += kTwoPi;
    float y;
    if (r <= kHalfPi) y = r;
    else if (r <= kThreeHalfPi) y = kPi - r;
    else y = r - kTwoPi;
    return y * sinePolynomial(y * y);
}

float fastAtan(float x) {
    uint32_t bits = floatBits(x);
    float s = (bits & 0x80000000u) ? -1.0f : 1.0f;
    float a = floatFromBits(bits & 0x7FFFFFFFu);
    float a2 = a * a;
    if (((bits >> 23) & 0xFF) < 127) {
        return s * a * (1.0f + 0.43157974f * a2) / (1.0f + a2 * (0.76443945f + 0.05831938f * a2));
    }
    float q = a * (-0.431597974f - a2) / (0.05831938f + a2 * (0.76443945f + a2));
    // For |x| beyond about 2^42 the float products overflow to inf/inf; the quotient's limit
    // there is 0, so the result is the limit +-pi/2 instead of NaN. A NaN input stays NaN.
    if (q != q && a == a) q = 0.0f;
    return s * (1.5707964f + q);
}

uint32_t nextRandom(uint32_t state) { return state * 196314165u + 907633515u; }

uint32_t phaseFromFraction(float v) { return uint32_t(roundToInt32(v * 2147483648.0f)) << 1; }

namespace detmath {

double exp2(double x) {
    if (x != x) return x;
    if (x >= 1024.0) return doubleFromBits(0x7FF0000000000000ull);
    if (x < -1080.0) return 0.0;
    int32_t n = nearestIndex(x);
    double f = x - double(n);                   // exact, |f| <= 1/2
    return scaleByPow2(expKernel(f * kLn2), n);
}

double exp(double x) {
    if (x != x) return x;
    if (x > 709.8) return doubleFromBits(0x7FF0000000000000ull);
    if (x < -746.0) return 0.0;
    int32_t n = nearestIndex(x * kLog2e);
    double fn = double(n);
    double r = (x - fn * kLn2High) - fn * kLn2Low;
    return scaleByPow2(expKernel(r), n);
}

double log2(double x) {
    if (x != x) return x;
    if (x < 0.0) return doubleFromBits(0x7FF8000000000000ull);
    if (x == 0.0) return -doubleFromBits(0x7FF0000000000000ull);
    uint64_t b = doubleBits(x);
    int32_t e = int32_t((b >> 52) & 0x7FF);
    if (e == 0x7FF) return x;                   // +inf
    int32_t shift = 0;
    if (e == 0) {                               // subnormal: scale up by 2^60
        x *= doublePow2(60);
        b = doubleBits(x);
        e = int32_t((b >> 52) & 0x7FF);
        shift = 60;
    }
    e -= 1023;
    double m = doubleFromBits((b & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        ++e;
    }
    e -= shift;
    // log(1 + f) = f - (f^2/2 - s (f^2/2 + R(s^2))) with s = f / (2 + f).
    double f = m - 1.0;                         // exact
    double s = f / (2.0 + f);
    double z = s * s;
    double R = 0.0;
    for (int32_t k = 11; k >= 1; --k) R = R * z + 2.0 / double(2 * k + 1);
    R *= z;
    double hfsq = 0.5 * f * f;
    double c = -(hfsq - s * (hfsq + R));        // ln m = f + c
    // log2 m = (f + c) log2(e), with f * log2(e) carried exactly as p + pErr.
    constexpr double kLog2eLow = 2.0355273740931032e-17;
    const double splitter = 134217729.0;
    double t = splitter * f;
    double fh = t - (t - f);
    double fl = f - fh;
    t = splitter * kLog2e;
    double lh = t - (t - kLog2e);
    double ll = kLog2e - lh;
    double p = f * kLog2e;
    double pErr = ((fh * lh - p) + fh * ll + fl * lh) + fl * ll;
    double small = pErr + (c * kLog2e + f * kLog2eLow);
    double whole = double(e);
    double sum = whole + p;
    double bp = sum - whole;
    double sumErr = (whole - (sum - bp)) + (p - bp);
    return sum + (sumErr + small);
}

double sin(double x) {
    if (x != x || x - x != 0.0) return doubleFromBits(0x7FF8000000000000ull);
    double r, lo;
    int32_t n = reduceHalfPi(x, &r, &lo);
    switch (n & 3) {
    case 0: return sinKernel(r, lo);
    case 1: return cosKernel(r, lo);
    case 2: return -sinKernel(r, lo);
    default: return -cosKernel(r, lo);
    }
}

double cos(double x) {
    if (x != x || x - x != 0.0) return doubleFromBits(0x7FF8000000000000ull);
    double r, lo;
    int32_t n = reduceHalfPi(x, &r, &lo);
    switch (n & 3) {
    case 0: return cosKernel(r, lo);
    case 1: return -sinKernel(r, lo);
    case 2: return -cosKernel(r, lo);
    default: return sinKernel(r, lo);
    }
}

double atan(double x) {
    // atan of 0.5, 1, 1.5 and infinity, each as a high and a low part.
    static const double atanHigh[4] = {4.63647609000806093515e-01, 7.85398163397448278999e-01,
                                       9.82793723247329054082e-01, 1.57079632679489655800e+00};
    static const double atanLow[4] = {2.26987774529616870924e-17, 3.06161699786838301793e-17,
                                      1.39033110312309984516e-17, 6.12323399573676603587e-17};
    if (x != x) return x;
    bool negative = x < 0.0;
    double a = negative ? -x : x;
    double result;
    if (a < 0.4375) {
        result = atanKernel(a);
    } else {
        int32_t id;
        double t;
        if (a < 0.6875) {
            id = 0;
            t = (2.0 * a - 1.0) / (2.0 + a);
        } else if (a < 1.1875) {
            id = 1;
            t = (a - 1.0) / (a + 1.0);
        } else if (a < 2.4375) {
            id = 2;
            t = (a - 1.5) / (1.0 + 1.5 * a);
        } else {
            id = 3;
            t = -1.0 / a;
        }
        double k = atanKernel(t);
        // atanHigh + (atanLow + k), keeping the tiny correction ahead of the big sum.
        result = atanHigh[id] + (atanLow[id] + k);
    }
    return negative ? -result : result;
}

double sqrt(double x) {
    if (x != x || x < 0.0) return doubleFromBits(0x7FF8000000000000ull);
#if defined(CANTO_HAVE_SSE)
    // Correctly rounded in hardware; the iteration below gives the same result without it.
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
#elif defined(__wasm__)
    // WebAssembly's square root instruction is correctly rounded too.
    return __builtin_sqrt(x);
#else
    if (x == 0.0 || x - x != 0.0) return x;     // +-0 and +inf
    uint64_t b = doubleBits(x);
    int32_t e = int32_t((b >> 52) & 0x7FF);
    int32_t shift = 0;
    if (e == 0) {
        x *= doublePow2(60);
        b = doubleBits(x);
        e = int32_t((b >> 52) & 0x7FF);
        shift = 60;
    }
    e -= 1023 + shift;
    // x = m 2^e with m in [1, 4) and e even.
    double m = doubleFromBits((b & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (e & 1) {
        m *= 2.0;
        e -= 1;
    }
    double y = (m + 2.0) / 3.0;                 // within 6 % of sqrt(m)
    for (int32_t i = 0; i < 5; ++i) y = 0.5 * (y + m / y);
    // One correction with the exact residual m - y^2 (Dekker product, no fused multiply-add).
    const double splitter = 134217729.0;
    double t = splitter * y;
    double yh = t - (t - y);
    double yl = y - yh;
    double sq = y * y;
    double sqErr = ((yh * yh - sq) + 2.0 * yh * yl) + yl * yl;
    double residual = (m - sq) - sqErr;
    y += residual / (2.0 * y);
    return y * doublePow2(e / 2);
#endif
}

float sqrtf(float x) {
    if (x != x || x < 0.0f) return floatFromBits(0x7FC00000u);
#if defined(CANTO_HAVE_SSE)
    // The instruction's square root is correctly rounded, like the exact path below.
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
#elif defined(__wasm__)
    return __builtin_sqrtf(x);
#else
    if (x == 0.0f || x - x != 0.0f) return x;
    float r = float(sqrt(double(x)));
    // Exact check against the midpoints next to r; their squares (50 bits) are exact in double.
    double dx = double(x);
    uint32_t rb = floatBits(r);
    double up = (double(r) + double(floatFromBits(rb + 1))) * 0.5;
    if (up * up < dx || (up * up == dx && (rb & 1))) return floatFromBits(rb + 1);
    double down = (double(r) + double(floatFromBits(rb - 1))) * 0.5;
    if (down * down > dx || (down * down == dx && (rb & 1))) return floatFromBits(rb - 1);
    return r;
#endif
}

} // namespace detmath

uint32_t DspContext::nextNoiseSeed() {
    if (noiseSeedFixed) {
        noiseSeedState = nextRandom(noiseSeedState);
        return noiseSeedState;
    }
#if defined(CANTO_HAVE_SSE)
    return uint32_t(__rdtsc());
#else
    return uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void DspContext::setNoiseSeed(uint32_t seed) {
    noiseSeedFixed = 1;
    noiseSeedState = seed;
}

void DspContext::clearNoiseSeed() { noiseSeedFixed = 0; }

ArithmeticGuard::ArithmeticGuard() {
#if defined(CANTO_HAVE_SSE)
    saved = _mm_getcsr();
    // Round to nearest (bits 13-14 clear), all six exceptions masked (bits 7-12),
    // flush-to-zero (bit 15) and denormals-are-zero (bit 6) off.
    _mm_setcsr((saved & ~0xE040u) | 0x1F80u);
#else
    // WebAssembly has one fixed mode, the one wanted here: round to nearest, no traps,
    // subnormals kept; there the calls below change nothing.
    saved = uint32_t(std::fegetround());
    std::fesetround(FE_TONEAREST);
#endif
}

ArithmeticGuard::~ArithmeticGuard() {
#if defined(CANTO_HAVE_SSE)
    _mm_setcsr(saved);
#else
    std::fesetround(int(saved));
#endif
}
