// Placeholder player: silent until the transport lands.
#include "player/song_player.h"

#include <cstring>

namespace SongPlayer {

void open(const uint8_t*, void*, Output) {}
void play() {}
void stop() {}
void close() {}
int32_t render(void*, float* output, int32_t frames) {
    std::memset(output, 0, sizeof(float) * 2 * size_t(frames));
    return 0;
}
void reset() {}
void tick() {}
Snapshot snapshot() { return Snapshot{}; }
void setTickHook(TickHook, void*) {}

} // namespace SongPlayer
