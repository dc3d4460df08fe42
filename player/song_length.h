// The song's length as the transport paces it: the frame at which its last tick runs.
#pragma once
#include <cstdint>

#include "player/song_image.h"

// Frames from the song start to its last tick at sampleRate (0 = songSampleRate), summed as
// the transport paces the ticks (the same clock and carried remainders), without rendering.
// Not the song's nominal length (maxTime, SongPlayer::lengthSeconds): the transport starts
// with the first event and ends with the last.
uint64_t songEndFrame(const SongImage& song, int32_t sampleRate = 0);
