// Snapshots of a whole song player at fixed distances from the song's start, taken by a scan
// on a thread of its own, so an exact seek anywhere costs one copy and at most one distance
// of rendering. Snapshots are kept packed: runs of zero words are left out.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/play_engine.h"

class SeekIndex {
public:
    // Frames between snapshots, set before start. 1.5 s: at the built-in song's speed a seek
    // renders at most about 26 ms, and the snapshots of a four-minute song take about 130 MB.
    uint64_t interval = 66150;

    // Scans a song from its start (engine freshly opened, taken over by the scan) up to
    // lastFrame, on a thread of its own; a scan already running is stopped first.
    void start(PlayEngine engine, uint64_t lastFrame);
    void stop();
    ~SeekIndex() { stop(); }

    // The latest snapshot at or before frame, put into engine (its mute mask kept); false
    // when the scan has taken none there yet.
    bool restore(uint64_t frame, PlayEngine& engine) const;
    // The same, stepping back from there until accept(engine) holds; false when none does.
    template <class Accept>
    bool restoreWhere(uint64_t frame, PlayEngine& engine, Accept accept) const {
        for (uint64_t at = frame / interval + 1; at-- > 0;)
            if (restore(at * interval, engine) && engine.frame() <= frame && accept(engine)) return true;
        return false;
    }
    uint64_t scanned() const { return scanned_.load(std::memory_order_acquire); }   // frames
    size_t bytes() const;   // memory the snapshots take
    // The image scanned, nullptr before any.
    const uint8_t* forImage() const { return image_.load(std::memory_order_acquire); }

private:
    void scan(PlayEngine engine, uint64_t lastFrame);

    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<const uint8_t*> image_{nullptr};   // what the scan plays, with its noise seed
    bool seeded_ = false;
    uint32_t seed_ = 0;
    std::atomic<uint64_t> scanned_{0};
    mutable std::mutex mutex_;
    std::vector<std::vector<uint32_t>> snapshots_;   // k: at frame k * interval, packed
};

// Packs the words of an object: (zero words, literal words, the literals) repeated.
std::vector<uint32_t> packWords(const void* object, size_t bytes);
// Fills the object's bytes back from a pack of the same size.
void unpackWords(const std::vector<uint32_t>& pack, void* object, size_t bytes);
