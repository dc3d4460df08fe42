// Vector paths of the channel strip's effects and the master delay and compressor, for SSE2
// and AVX2, each giving the bits of its effect's scalar code.
#pragma once
#include <cstdint>

#include "synth/effects/mod_delay.h"
#include "synth/lanes/filter_lanes.h"
#include "synth/modules/distortion.h"

struct BassBoost;
struct MasterCut;
struct Compressor;

// The distortion and delay kernels are built for x86-64 only: the 32-bit build is the
// size-bound Windows program, whose strip keeps the scalar code for them (the compressor's
// lanes, which pay most for their bytes, it has too).
#if defined(__x86_64__) || defined(_M_X64)
#define CANTO_STRIP_WIDE_LANES 1
#endif

// The memoryless modes (overdrive, clip, bit crusher) over count floats; false for any other
// mode or a simdLevel without vectors, where the caller runs its scalar code.
bool distortLanes(const Distortion& d, const float* source, float* destination, int count, int32_t simdLevel);

// Frames per vector of the eight-lane kernels.
constexpr int avx2LaneWidth = 8;
// Frames per vector of delayLanes at simdLevel; 0 where it has no vector path.
int delayLaneWidth(int32_t simdLevel);
// Whether every read of both taps lies at least width + 1 samples behind the write position
// (and within the line), so that a vector of width frames never reads what it writes.
bool delayReachesPast(const ModDelay& d, int width);
// Frames of the modulated delay from its position on, in whole vectors, until the end or the
// line's wrap; returns the frames done (0 where this simdLevel has no vector path for it).
// send is null for the insert form (buffer in place), else the mono send whose wet signal is
// added into buffer.
int delayLanes(ModDelay& d, const float* send, float* buffer, int count, int32_t simdLevel);

// The compressor of mode 0..3 over count interleaved frames in place, both sides in one pass
// with the level follower and the ring, and with boost (if not null, active) run on its
// output in the same pass, or else cut (if not null; never with a boost) run on its input in
// the same pass; false for a simdLevel without vectors.
bool compressLanes(Compressor& c, float* buffer, int count, BassBoost* boost, int32_t simdLevel,
                   MasterCut* cut = nullptr);

// The most channels one pass of shelfLanes or compressGroupLanes runs side by side (four
// stereo pairs in eight lanes).
constexpr int stripGroupLimit = 4;
// Channels per pass of shelfLanes and compressGroupLanes at simdLevel; 0 where they have no
// vector path. Size builds (and 32-bit ones) run one strip after another: the kernels and the
// grouping would cost bytes there, so the answer is known to the compiler.
#if defined(CANTO_STRIP_WIDE_LANES) && !defined(__OPTIMIZE_SIZE__)
int stripGroupChannels(int32_t simdLevel);
#else
inline int stripGroupChannels(int32_t) { return 0; }
#endif
// BassBoost::render of boosts[k] (active) on buffers[k] for count (2 .. stripGroupChannels)
// boosts over frames interleaved frames in place, the shelves side by side in vector lanes.
void shelfLanes(BassBoost* const* boosts, float* const* buffers, int count, int frames, int32_t simdLevel);
// For count (1 .. stripGroupChannels) channels side by side: compressors[k] (on, all with the
// detector mode & 3; null for none) and then boosts[k] (active; null for none) on buffers[k],
// over frames interleaved frames in place, as each one's render.
void compressGroupLanes(Compressor* const* compressors, BassBoost* const* boosts, float* const* buffers,
                        int count, int frames, int32_t simdLevel);
