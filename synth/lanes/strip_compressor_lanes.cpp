// The compressor's one-pass render (with the master's cut before it or the bass boost after
// it): the choice of kernel by instruction set.
#include "synth/lanes/strip_lanes.h"

#include "synth/lanes/strip_kernels.h"

#if defined(CANTO_LANES_AVX2) && !defined(__OPTIMIZE_SIZE__)
void compressLanesAvx2(Compressor& c, float* buffer, int count, BassBoost* boost, MasterCut* cut);
#endif

// Builds for size (the 32-bit Windows program, which has a size bound) keep the scalar
// compressor: the kernels would add about 1 KB there.
bool compressLanes(Compressor& c, float* buffer, int count, BassBoost* boost, int32_t simdLevel, MasterCut* cut) {
#if defined(CANTO_LANES_AVX2) && !defined(__OPTIMIZE_SIZE__)
    if (simdLevel >= int32_t(SimdLevel::avx2)) {
        compressLanesAvx2(c, buffer, count, boost, cut);
        return true;
    }
#endif
#if defined(CANTO_LANES_SSE2) && !defined(__OPTIMIZE_SIZE__)
    if (simdLevel >= int32_t(SimdLevel::sse2)) {
        compressPair<StripSse2>(c, buffer, count, boost, cut);
        return true;
    }
#endif
    (void)c;
    (void)buffer;
    (void)count;
    (void)boost;
    (void)simdLevel;
    (void)cut;
    return false;
}
