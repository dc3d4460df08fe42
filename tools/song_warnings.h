// What an imported song asks for that will not be heard: one line per kind, for import to
// print. Channels are counted 1..16 as everywhere in the tools.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/bank.h"
#include "tools/image_writer.h"

// The song's events against the bank that will play them (program numbers as in the image).
std::vector<std::string> songWarnings(const ImageWriter::SongData& song, const Bank& bank);

// "channel 3" or "channels 1, 4" for channels counted from 0.
std::string channelList(const std::set<int32_t>& channels);
