// The strip effect kernels built for AVX2, eight lanes per vector; compiled with AVX2 enabled
// and called only where the processor has it.
#if defined(__AVX2__)
#include "synth/lanes/strip_kernels.h"

void distortLanesAvx2(const Distortion& d, const float* source, float* destination, int count) {
    distortKernel<StripAvx2>(d, source, destination, count);
}
#endif
