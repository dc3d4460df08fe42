// Placeholder engine: silent until the render loop lands.
#include "synth/synth_engine.h"

#include <cstring>

namespace SynthEngine {

void init(const uint8_t*, int32_t) {}
void setGlobals(const uint8_t*) {}
void processCommands(const uint8_t*) {}

void render(float* output, int32_t count, float* secondOutput, int32_t add) {
    if (!secondOutput) {
        std::memset(output, 0, sizeof(float) * 2 * size_t(count));
    } else if (!add) {
        std::memset(output, 0, sizeof(float) * size_t(count));
        std::memset(secondOutput, 0, sizeof(float) * size_t(count));
    }
}

int32_t getFrameLength() { return 128; }
void getVoiceCounts(int32_t* out) { std::memset(out, 0, 17 * sizeof(int32_t)); }
void getChannelPrograms(int32_t* out) { std::memset(out, 0, 16 * sizeof(int32_t)); }
void setMuteMask(uint32_t) {}

} // namespace SynthEngine
