// Speech synthesizer: reads lyric texts as phoneme sequences and reshapes channel 16's
// sound through a formant filter bank.
#pragma once
#include <cstdint>

namespace SpeechSynth {

void setSampleRate(uint32_t rate);
void init();
// 256 text positions (zero-terminated 8-bit strings, nullptr = empty); entries 0..63 are kept.
void setLyricTable(const char* const* texts);
void noteOn();
void noteOff();
void controller(int32_t number, int32_t value);
void tick();                                  // once per control frame
void render(float* channelBuffer, int32_t frames);   // interleaved stereo, in place

} // namespace SpeechSynth
