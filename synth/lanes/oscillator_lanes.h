// The triangle/saw, pulse, sine and FM oscillators a vector of samples at a time (SSE2, AVX2),
// the same numbers as Oscillator::render; noise, and every build without SSE2, runs the
// reference.
#pragma once
#include <cstdint>

#include "synth/modules/oscillator.h"

// osc.render(buffer, count) with the kernels of simdLevel (SimdLevel).
void renderOscillator(Oscillator& osc, float* buffer, int count, int32_t simdLevel);
// The same as clearing the buffer first, for the first oscillator to write it, where the
// kernels do that without the clearing; false (and nothing done) elsewhere.
bool renderFreshOscillator(Oscillator& osc, float* buffer, int count, int32_t simdLevel);

// sinePolynomial of count values as the kernels of simdLevel evaluate it: of any values, or
// with squares (every value in [0, 64] or NaN) in the form the sine and FM kernels use there.
void sinePolynomialLanes(const float* z, float* out, int count, int32_t simdLevel, bool squares = false);

// fastSin(6.2831855 * turns) of count values as the FM kernels of simdLevel evaluate it
// (builds for size: as the reference does below AVX2).
void fastSinTurns(const float* turns, float* out, int count, int32_t simdLevel);
