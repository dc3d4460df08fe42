// Placeholder speech synthesizer: leaves channel 16 as it is.
#include "speech/speech_synth.h"

namespace SpeechSynth {

void setSampleRate(uint32_t) {}
void init() {}
void setLyricTable(const char* const*) {}
void noteOn() {}
void noteOff() {}
void controller(int32_t, int32_t) {}
void tick() {}
void render(float*, int32_t) {}

} // namespace SpeechSynth
