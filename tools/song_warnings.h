// What an imported song asks for that will not be heard: one line per kind, for import to
// print. Channels are counted 1..16 as everywhere in the tools.
#pragma once
#include <string>
#include <vector>

#include "tools/bank.h"
#include "tools/image_writer.h"

// The song's events against the bank that will play them (program numbers as in the image).
std::vector<std::string> songWarnings(const ImageWriter::SongData& song, const Bank& bank);
