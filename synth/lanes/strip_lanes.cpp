// Strip effect lanes: the choice of kernel by instruction set.
#include "synth/lanes/strip_lanes.h"

#include "synth/effects/compressor.h"
#include "synth/lanes/strip_kernels.h"

#if defined(CANTO_LANES_AVX2)
// These are defined in the one file compiled with AVX2 enabled and repeated here by hand, so a
// changed signature must change in both places. Calls to them stay behind the simdLevel test,
// since a processor without AVX2 would fault on their instructions.
void distortLanesAvx2(const Distortion& d, const float* source, float* destination, int count);
int delayLanesAvx2(ModDelay& d, const float* send, float* buffer, int count);
void shelfLanesAvx2(BassBoost* const* boosts, float* const* buffers, int count, int frames);
void compressGroupLanesAvx2(Compressor* const* compressors, BassBoost* const* boosts, float* const* buffers,
                            int count, int frames, int32_t detector);
#endif

namespace {

// A range test, so it relies on no mode with running state being numbered between overdrive and
// bitcrusher.
bool isMemoryless(int32_t mode) {
    return mode >= int32_t(DistortionMode::overdrive) && mode <= int32_t(DistortionMode::bitcrusher);
}

} // namespace

bool distortLanes(const Distortion& d, const float* source, float* destination, int count, int32_t simdLevel) {
    // Refused before anything is written, so the caller can still run its scalar code over the
    // whole buffer, even in place.
    if (!isMemoryless(d.mode)) return false;
#if defined(CANTO_LANES_AVX2)
    // The widest set is tried first: an AVX2 level also passes the SSE2 test below and would
    // otherwise stop there.
    if (simdLevel >= int32_t(SimdLevel::avx2)) {
        distortLanesAvx2(d, source, destination, count);
        return true;
    }
#endif
#if defined(CANTO_STRIP_WIDE_LANES)
    if (simdLevel >= int32_t(SimdLevel::sse2)) {
        distortKernel<StripSse2>(d, source, destination, count);
        return true;
    }
#endif
    (void)source;
    (void)destination;
    (void)count;
    (void)simdLevel;
    return false;
}

// The right tap counts one sample further back than its field says. With left 100, right 200,
// depth 50 and width 8, nearest is min(100, 201) = 100, which is at least 9, and farthest is 201 +
// 50 = 251, which lineMask must reach. The sums are 64-bit so that large fields can't overflow.
bool delayReachesPast(const ModDelay& d, int width) {
    // The whole-sample offset of the LFO lies in 0 .. depthSamples.
    const int64_t nearest = int64_t(d.delaySamplesLeft) < int64_t(d.delaySamplesRight) + 1
                                ? int64_t(d.delaySamplesLeft) : int64_t(d.delaySamplesRight) + 1;
    const int64_t farthest = (int64_t(d.delaySamplesLeft) > int64_t(d.delaySamplesRight) + 1
                                  ? int64_t(d.delaySamplesLeft) : int64_t(d.delaySamplesRight) + 1) +
                             int64_t(d.depthSamples);
    // A negative depth would put reads nearer than nearest, so it is refused outright.
    return d.depthSamples >= 0 && nearest >= int64_t(width) + 1 && farthest <= int64_t(d.lineMask);
}

// Only the eight-lane kernel pays for the lane by lane reads and the integer work of the LFO:
// with four lanes the scalar loop is as fast.
int delayLaneWidth(int32_t simdLevel) {
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) return avx2LaneWidth;
#endif
    (void)simdLevel;
    // An SSE2 level also ends here, in step with delayLanes, which then reports 0 frames done.
    return 0;
}

int delayLanes(ModDelay& d, const float* send, float* buffer, int count, int32_t simdLevel) {
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) return delayLanesAvx2(d, send, buffer, count);
#endif
    (void)d;
    (void)send;
    (void)buffer;
    (void)count;
    (void)simdLevel;
    return 0;
}

#if defined(CANTO_STRIP_WIDE_LANES) && !defined(__OPTIMIZE_SIZE__)
// A stereo channel takes two lanes, hence 8 / 2 = 4 channels for AVX2 and 4 / 2 = 2 for SSE2. The
// guards match those in shelfLanes and compressGroupLanes, so a nonzero answer means that they
// have a kernel to run.
int stripGroupChannels(int32_t simdLevel) {
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) return avx2LaneWidth / 2;
#endif
    return simdLevel >= int32_t(SimdLevel::sse2) ? StripSse2::width / 2 : 0;
}
#endif

// Without a vector path this returns with the buffers untouched and no sign of it, so callers must
// first see a nonzero stripGroupChannels.
void shelfLanes(BassBoost* const* boosts, float* const* buffers, int count, int frames, int32_t simdLevel) {
#if defined(CANTO_STRIP_WIDE_LANES) && !defined(__OPTIMIZE_SIZE__)
    // Eight lanes even for two shelves: half of them idle, they still take fewer steps.
#if defined(CANTO_LANES_AVX2)
    if (simdLevel >= int32_t(SimdLevel::avx2)) {
        shelfLanesAvx2(boosts, buffers, count, frames);
        return;
    }
#endif
    if (simdLevel >= int32_t(SimdLevel::sse2)) {
        shelfKernel<StripSse2>(boosts, buffers, count, frames);
        return;
    }
#endif
    (void)boosts;
    (void)buffers;
    (void)count;
    (void)frames;
    (void)simdLevel;
}

void compressGroupLanes(Compressor* const* compressors, BassBoost* const* boosts, float* const* buffers,
                        int count, int frames, int32_t simdLevel) {
    int32_t detector = 0;
    // Entries may be null, so the mode comes from the last compressor present: {null, mode 2}
    // gives 2, and a group with none keeps 0. Any of them would do, as the group shares its
    // detector.
    for (int k = 0; k < count; ++k)
        if (compressors[k]) detector = compressors[k]->mode;
#if defined(CANTO_STRIP_WIDE_LANES) && !defined(__OPTIMIZE_SIZE__)
#if defined(CANTO_LANES_AVX2)
    // Eight lanes even for two strips: the processor runs them faster than four.
    if (simdLevel >= int32_t(SimdLevel::avx2)) {
        compressGroupLanesAvx2(compressors, boosts, buffers, count, frames, detector);
        return;
    }
#endif
    if (simdLevel >= int32_t(SimdLevel::sse2)) {
        compressGroupWith<StripSse2>(compressors, boosts, buffers, count, frames, detector);
        return;
    }
#endif
    (void)boosts;
    (void)buffers;
    (void)frames;
    (void)simdLevel;
    (void)detector;
}
