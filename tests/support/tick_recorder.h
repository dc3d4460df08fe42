// Runs the real transport offline over a song image and records every tick it runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/song_player.h"

struct TickRecord {
    uint64_t frame;              // frames rendered before the tick
    uint32_t time;               // song time, ticks
    std::vector<uint8_t> bytes;  // the command stream, 0xFD included

    bool operator==(const TickRecord&) const = default;
};

// Opens the image on a player of its own and plays it.
class TickRecorder {
public:
    explicit TickRecorder(std::vector<uint8_t> image);
    TickRecorder(const TickRecorder&) = delete;
    TickRecorder& operator=(const TickRecorder&) = delete;

    bool opened() const { return opened_; }
    // One render request of frames; returns its output (interleaved stereo).
    const std::vector<float>& render(int32_t frames);
    // Requests of blockFrames until the song has ended (or limit frames have passed).
    void renderToEnd(int32_t blockFrames, uint64_t limit = 1ull << 32);

    std::vector<TickRecord> ticks;
    std::unique_ptr<SongPlayer> player;

private:
    std::vector<uint8_t> image_;
    std::vector<float> output_;
    bool opened_;
};
