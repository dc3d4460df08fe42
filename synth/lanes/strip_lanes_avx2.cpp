// The strip effect kernels built for AVX2, eight lanes per vector (the one-pass compressor in
// the low lanes of four); compiled with AVX2 enabled and called only where the processor has it.
#if defined(__AVX2__)
#include "synth/lanes/strip_kernels.h"

static_assert(StripAvx2::width == avx2LaneWidth);

void distortLanesAvx2(const Distortion& d, const float* source, float* destination, int count) {
    distortKernel<StripAvx2>(d, source, destination, count);
}

int delayLanesAvx2(ModDelay& d, const float* send, float* buffer, int count) {
    return send ? delayKernel<StripAvx2, false>(d, send, buffer, count) : delayKernel<StripAvx2, true>(d, send, buffer, count);
}

void shelfLanesAvx2(BassBoost* const* boosts, float* const* buffers, int count, int frames) {
    shelfKernel<StripAvx2>(boosts, buffers, count, frames);
}

void compressGroupLanesAvx2(Compressor* const* compressors, BassBoost* const* boosts, float* const* buffers,
                            int count, int frames, int32_t detector) {
    compressGroupWith<StripAvx2>(compressors, boosts, buffers, count, frames, detector);
}

void compressLanesAvx2(Compressor& c, float* buffer, int count, BassBoost* boost, MasterCut* cut) {
    compressPair<StripPairAvx2>(c, buffer, count, boost, cut);
}
#endif
