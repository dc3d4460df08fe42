// The offline transport run behind the sequencer and transport tests.
#include "tests/support/tick_recorder.h"

#include "player/song_player.h"

namespace {

void record(void* context, uint64_t frame, uint32_t time, const uint8_t* bytes, int32_t length) {
    static_cast<std::vector<TickRecord>*>(context)->push_back({frame, time, std::vector<uint8_t>(bytes, bytes + length)});
}

} // namespace

TickRecorder::TickRecorder(std::vector<uint8_t> image) : image_(std::move(image)) {
    opened_ = SongPlayer::open(image_.data(), nullptr, SongPlayer::Output::none);
    SongPlayer::setTickHook(record, &ticks);
    SongPlayer::play();
}

TickRecorder::~TickRecorder() {
    SongPlayer::stop();
    SongPlayer::setTickHook(nullptr, nullptr);
    SongPlayer::close();
}

const std::vector<float>& TickRecorder::render(int32_t frames) {
    output_.assign(2 * size_t(frames), 1.0f);   // not zero, so silence is seen to be written
    SongPlayer::render(nullptr, output_.data(), frames);
    return output_;
}

void TickRecorder::renderToEnd(int32_t blockFrames, uint64_t limit) {
    for (uint64_t done = 0; SongPlayer::snapshot().playing && done < limit; done += uint64_t(blockFrames))
        render(blockFrames);
}
