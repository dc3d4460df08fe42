// canto-tool play: a song (image, or MIDI file and bank) through the sound device at once,
// with a status area and keys on a terminal, live reload of its files and live MIDI input.
#pragma once

namespace CLI { class App; }

void addPlayCommand(CLI::App& app);
