// The synthesizer's outer face: 32 voices on 16 channels, fed by command streams and
// rendered in control frames of frameLength samples.
#pragma once
#include <cstdint>

namespace SynthEngine {

void init(const uint8_t* patchMap, int32_t sampleRate);
void setGlobals(const uint8_t* globals);   // the 22 GlobalsBlock bytes
void processCommands(const uint8_t* commands);   // a CommandStream ended by 0xFD

// Without secondOutput: count interleaved stereo frames into output, overwriting.
// With it: count left samples into output and count right samples into secondOutput,
// overwritten when add is 0, added to otherwise.
void render(float* output, int32_t count, float* secondOutput = nullptr, int32_t add = 0);

int32_t getFrameLength();
void getVoiceCounts(int32_t* out);      // 17 values: per channel, then the total
void getChannelPrograms(int32_t* out);  // 16 values

// Host-side mute mask (bit c silences channel c where it enters the mix and the sends).
// Voice allocation and every other channel are unaffected. 0 after start; init keeps it.
void setMuteMask(uint32_t mask);

} // namespace SynthEngine
