// Look-ahead compressor with peak or RMS detection, linked or per side.
#pragma once
#include <cstdint>
#include <type_traits>

struct BassBoost;
struct MasterCut;
struct DspContext;

enum class CompressorDetector : int32_t { peakLinked = 0, rmsLinked = 1, peakStereo = 2, rmsStereo = 3 };

constexpr int32_t compressorLookaheadFrames = 5700;
constexpr int32_t compressorRmsWindow = 8192;

struct Compressor {
    int32_t mode;            // bit 2 set = off, bits 0..1 CompressorDetector
    int32_t prevMode;        // mode after the previous set
    float invThreshold;      // 1 / threshold level
    float ratioFactor;       // ratio / 128
    float outputGain;        // applied to the delayed signal
    float attackCoef;        // smoothing while the gain falls
    float releaseCoef;       // smoothing while the gain rises or holds
    int32_t lookaheadLength; // the ring uses entries 0..lookaheadLength
    int32_t ringIndex;       // shared by both sides
    float gainEnvelope[2];   // smoothed gain, left then right
    float peakLevel[2];      // peak follower, left (or mid) then right
    int32_t rmsIndex;        // shared by both sides
    float rmsSum[2];         // running sums of squares
    float lookaheadRing[compressorLookaheadFrames][2];   // input * invThreshold
    float rmsRing[compressorRmsWindow][2];               // squares; mid uses the first 8192 floats

    void init();
    // mode, stereoLink, autoGain, lookahead, threshold, ratio, attack, release, outGain
    void set(const float* params, DspContext& dsp);
    // count interleaved stereo frames in place; levelScratch holds 2 * count floats.
    void render(float* buffer, int count, float* levelScratch);
    // The same bits from one pass with both sides in vector lanes that runs the detector, the
    // gain smoothing and the ring together, for any simdLevel (SimdLevel) above scalar.
    void render(float* buffer, int count, float* levelScratch, int32_t simdLevel);
    // render, then boost.render on its output, in the same pass above scalar: the chains of
    // the compressor and the shelf overlap.
    void render(float* buffer, int count, float* levelScratch, int32_t simdLevel, BassBoost& boost);
    // cut.render, then render on its output, in the same pass above scalar: the chains of the
    // cut and the compressor overlap.
    void render(float* buffer, int count, float* levelScratch, int32_t simdLevel, MasterCut& cut);
};
static_assert(std::is_trivially_copyable_v<Compressor>);
