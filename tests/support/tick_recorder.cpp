// The offline transport run behind the sequencer and transport tests.
#include "tests/support/tick_recorder.h"

namespace {

void record(void* context, uint64_t frame, uint32_t time, const uint8_t* bytes, int32_t length) {
    static_cast<std::vector<TickRecord>*>(context)->push_back({frame, time, std::vector<uint8_t>(bytes, bytes + length)});
}

} // namespace

TickRecorder::TickRecorder(std::vector<uint8_t> image)
    : player(std::make_unique<SongPlayer>()), image_(std::move(image)) {
    opened_ = player->open(image_.data());
    player->setTickHook(record, &ticks);
    player->play();
}

const std::vector<float>& TickRecorder::render(int32_t frames) {
    output_.assign(2 * size_t(frames), 1.0f);   // not zero, so silence is seen to be written
    player->render(output_.data(), frames);
    return output_;
}

void TickRecorder::renderToEnd(int32_t blockFrames, uint64_t limit) {
    for (uint64_t done = 0; player->snapshot().playing && done < limit; done += uint64_t(blockFrames))
        render(blockFrames);
}
