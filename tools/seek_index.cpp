// The seek index's scan and its packed snapshots.
#include "tools/seek_index.h"

#include <algorithm>
#include <cstring>

std::vector<uint32_t> packWords(const void* object, size_t bytes) {
    const size_t count = bytes / 4;
    std::vector<uint32_t> words(count);
    if (count > 0) std::memcpy(words.data(), object, count * 4);
    std::vector<uint32_t> pack;
    for (size_t i = 0; i < count;) {
        size_t zeros = 0;
        while (i + zeros < count && words[i + zeros] == 0) ++zeros;
        size_t from = i + zeros, literals = 0;
        // A literal run ends at two zero words in a row (a single zero is cheaper kept).
        while (from + literals < count &&
               (words[from + literals] != 0 || (from + literals + 1 < count && words[from + literals + 1] != 0)))
            ++literals;
        pack.push_back(uint32_t(zeros));
        pack.push_back(uint32_t(literals));
        pack.insert(pack.end(), words.begin() + ptrdiff_t(from), words.begin() + ptrdiff_t(from + literals));
        i = from + literals;
    }
    pack.shrink_to_fit();
    return pack;
}

void unpackWords(const std::vector<uint32_t>& pack, void* object, size_t bytes) {
    uint8_t* out = static_cast<uint8_t*>(object);
    size_t at = 0;   // bytes
    for (size_t k = 0; k + 1 < pack.size();) {
        size_t zeros = pack[k], literals = pack[k + 1];
        std::memset(out + at, 0, 4 * zeros);
        at += 4 * zeros;
        std::memcpy(out + at, pack.data() + k + 2, 4 * literals);
        at += 4 * literals;
        k += 2 + literals;
    }
    if (at < bytes) std::memset(out + at, 0, bytes - at);
}

void SeekIndex::start(PlayEngine engine, uint64_t lastFrame) {
    stop();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        snapshots_.clear();
    }
    scanned_ = 0;
    stopping_ = false;
    image_ = engine.image;
    seeded_ = engine.seeded;
    seed_ = engine.seed;
    thread_ = std::thread(&SeekIndex::scan, this, std::move(engine), lastFrame);
}

void SeekIndex::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void SeekIndex::scan(PlayEngine engine, uint64_t lastFrame) {
    engine.setMuteMask(0);
    constexpr uint64_t step = 4410;   // frames between looks at the stop flag
    for (uint64_t at = 0; !stopping_.load(std::memory_order_relaxed); at += interval) {
        while (engine.frame() < at && !stopping_.load(std::memory_order_relaxed))
            engine.renderForward(std::min(at, engine.frame() + step));
        if (engine.frame() < at) break;
        std::vector<uint32_t> pack = packWords(engine.stateBytes(), engine.stateSize());
        {
            std::lock_guard<std::mutex> hold(mutex_);
            snapshots_.push_back(std::move(pack));
        }
        scanned_.store(at, std::memory_order_release);
        if (at >= lastFrame) break;
    }
}

bool SeekIndex::restore(uint64_t frame, PlayEngine& engine) const {
    std::lock_guard<std::mutex> hold(mutex_);
    if (snapshots_.empty()) return false;
    size_t k = std::min<size_t>(size_t(frame / interval), snapshots_.size() - 1);
    uint32_t mask = engine.muteMask;
    unpackWords(snapshots_[k], engine.stateBytes(), engine.stateSize());
    engine.adoptState();
    engine.image = image_.load(std::memory_order_relaxed);
    engine.seeded = seeded_;
    engine.seed = seed_;
    engine.setMuteMask(mask);
    return true;
}

size_t SeekIndex::bytes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    size_t total = 0;
    for (const auto& s : snapshots_) total += 4 * s.size();
    return total;
}
