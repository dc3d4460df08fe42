// Parsing song positions for canto-tool's options.
#include "tools/song_time.h"

#include <cmath>
#include <cstdlib>

bool parseSongTime(const std::string& text, uint64_t& frames) {
    double minutes = 0.0, seconds = 0.0;
    size_t colon = text.find(':');
    char* end = nullptr;
    std::string secondsText = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos) {
        std::string minutesText = text.substr(0, colon);
        if (minutesText.empty()) return false;
        minutes = std::strtod(minutesText.c_str(), &end);
        if (*end != '\0' || minutes < 0.0 || minutes != std::floor(minutes)) return false;
    }
    if (secondsText.empty()) return false;
    seconds = std::strtod(secondsText.c_str(), &end);
    if (*end != '\0' || !(seconds >= 0.0) || (colon != std::string::npos && seconds >= 60.0)) return false;
    double total = minutes * 60.0 + seconds;
    if (!(total <= 86400.0)) return false;
    frames = uint64_t(std::llround(total * 44100));
    return true;
}
