// The start both program shells share: the player opens the song, the sound output takes the
// player as its render callback's context, and the song starts.
#pragma once
#include <cstdint>

#include "output/sound_output.h"
#include "player/song_player.h"

// window: the sound device's owner on Windows, nullptr elsewhere.
inline void startPiece(SongPlayer& player, const uint8_t* image, void* window) {
    player.open(image);
    SoundOutput::open(SongPlayer::renderCallback, &player, window);
    SoundOutput::setVolume(1.0f);
    // Under the output lock, so a callback already running cannot overlap the reset.
    SoundOutput::lock();
    player.play();
    SoundOutput::unlock();
}
