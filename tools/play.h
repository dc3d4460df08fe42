// canto-tool play: a song (image, or MIDI file with a bank or the General MIDI set) through
// the sound device at once, with a status area and keys on a terminal, live reload of its
// files and live MIDI input.
// It runs in a program of its own (canto-play, see play_command.h), so that the other
// commands start without the sound and MIDI libraries.
#pragma once

#include "tools/play_command.h"

// Plays until the song ends or the user quits; fails as the commands do (CLI::RuntimeError).
void runPlay(const PlayOptions& options);
