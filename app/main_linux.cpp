// The piece on Linux: plays the built-in song while the title and credits are shown.
#include "data/embedded.h"
#include "player/song_player.h"

int main() {
    SongPlayer::open(songImage, nullptr);
    SongPlayer::play();
    SongPlayer::stop();
    SongPlayer::close();
    return 0;
}
