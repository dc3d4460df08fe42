// The song's length as the transport paces it: the frame at which its last tick runs.
#pragma once
#include <cstdint>

#include "player/song_image.h"

// Frames from the song start to its last tick at 44,100 Hz, summed exactly as the transport
// paces the ticks (the same intervals and carried remainders), without rendering.
uint64_t songEndFrame(const SongImage& song);
