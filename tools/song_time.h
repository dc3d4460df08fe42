// Song positions on the command line: seconds ("75.5") or minutes and seconds ("1:15.5").
#pragma once
#include <cstdint>
#include <string>

// Frames at 44,100 Hz, rounded to nearest; false when text is neither form (or over 24 hours).
bool parseSongTime(const std::string& text, uint64_t& frames);
