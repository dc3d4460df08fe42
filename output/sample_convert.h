// Float samples to the ring's signed 16-bit samples: master volume, nearest with ties to
// even, and a clip level a little below full scale. Shared by the live output and the
// offline renderer so both produce the same bytes.
#pragma once
#include <cstdint>

inline constexpr float outputScale = 32768.0f;       // 16-bit value of full scale 1.0 at volume 1
inline constexpr int32_t sampleClipLevel = 32600;   // not 32,767: full scale 1.0 gives 32,600

// volumeScale is outputScale x the master volume. The product is formed exactly in double (two
// 24-bit mantissas fit in 53 bits). NaN gives -32,600, as an overflowing conversion would.
inline int16_t convertSample(float sample, float volumeScale) {
    double x = double(sample) * double(volumeScale);
    if (x != x) return int16_t(-sampleClipLevel);
    if (x >= double(sampleClipLevel)) return int16_t(sampleClipLevel);
    if (x <= double(-sampleClipLevel)) return int16_t(-sampleClipLevel);
    int32_t i = int32_t(x);                 // toward zero; |x| < 32,600 here
    double fraction = x - double(i);        // exact, in (-1, 1)
    if (fraction > 0.5 || (fraction == 0.5 && (i & 1) != 0)) ++i;
    else if (fraction < -0.5 || (fraction == -0.5 && (i & 1) != 0)) --i;
    return int16_t(i);
}
