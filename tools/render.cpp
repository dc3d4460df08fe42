// canto-tool render: runs a song image through SongPlayer in blocks, the way the sound
// output would, and writes the floats as 16-bit or float WAV, or FLAC.
#include "tools/render.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "output/sample_convert.h"
#include "player/song_player.h"
#include "synth/modules/dsp.h"
#include "synth/synth_engine.h"
#include "tools/image_file.h"

namespace {

constexpr float silenceLevel = 3.1622777e-5f;   // -90 dBFS
constexpr int64_t silenceFrames = renderSampleRate;          // 1 s below silenceLevel
constexpr int64_t maxTailFrames = 30 * int64_t(renderSampleRate);   // after the last tick
constexpr int64_t maxAutoFrames = 3600 * int64_t(renderSampleRate); // a song that never ends

// True when convertSample clamps this sample at volume 1.0; a tie at 32,600.5 rounds to
// 32,600 and passes.
bool sampleClips(float sample) {
    double x = double(sample) * 32768.0;
    const double limit = double(sampleClipLevel) + 0.5;
    return x != x || x > limit || x < -limit;
}

struct TickLog {
    uint64_t lastTickFrame = 0;
};

void logTick(void* context, uint64_t frame, uint32_t, const uint8_t*, int32_t) {
    static_cast<TickLog*>(context)->lastTickFrame = frame;
}

bool progressShown() { return isatty(STDERR_FILENO) != 0; }

void showProgress(int64_t frames, int64_t total) {
    double seconds = double(frames) / renderSampleRate;
    if (total > 0) {
        int filled = int(40 * frames / total);
        std::fprintf(stderr, "\r[%-40.*s] %6.1f s", filled, "########################################", seconds);
    } else {
        std::fprintf(stderr, "\rrendering %7.1f s", seconds);
    }
    std::fflush(stderr);
}

} // namespace

RenderResult renderSong(const uint8_t* image, const RenderOptions& options) {
    RenderResult result;
    if (options.seeded) setNoiseSeed(options.seed);
    else clearNoiseSeed();
    SynthEngine::setMuteMask(options.muteMask);
    TickLog ticks;
    SongPlayer::setTickHook(logTick, &ticks);
    if (!SongPlayer::open(image, nullptr, SongPlayer::Output::none)) {
        SongPlayer::close();
        SongPlayer::setTickHook(nullptr, nullptr);
        SynthEngine::setMuteMask(0);
        return result;
    }
    result.opened = true;
    SongPlayer::play();

    const bool fixedLength = options.seconds >= 0.0;
    const int64_t target = fixedLength ? int64_t(std::llround(options.seconds * renderSampleRate)) : maxAutoFrames;
    const bool progress = progressShown();
    std::vector<float>& out = result.frames;
    int64_t rendered = 0;
    int64_t songEnd = -1;      // frame of the tick that ended the song
    int64_t scanned = 0;       // frames checked for silence after songEnd
    int64_t quiet = 0;         // silent frames in a row up to scanned
    int64_t stopAt = target;
    int64_t blocks = 0;
    while (rendered < stopAt) {
        int32_t n = int32_t(std::min<int64_t>(options.block, stopAt - rendered));
        out.resize(size_t(2 * (rendered + n)));
        SongPlayer::render(nullptr, out.data() + 2 * rendered, n);
        rendered += n;
        if (progress && ++blocks % 64 == 0) showProgress(rendered, fixedLength ? target : 0);
        if (fixedLength) continue;
        if (songEnd < 0 && !SongPlayer::snapshot().playing) {
            songEnd = int64_t(ticks.lastTickFrame);
            scanned = songEnd;
            stopAt = std::min(stopAt, songEnd + maxTailFrames);
            result.songEnded = true;
        }
        // Frame-exact, so the length does not depend on the block size.
        for (; songEnd >= 0 && scanned < rendered && scanned < stopAt; ++scanned) {
            float l = std::fabs(out[size_t(2 * scanned)]), r = std::fabs(out[size_t(2 * scanned + 1)]);
            quiet = (l < silenceLevel && r < silenceLevel) ? quiet + 1 : 0;
            if (quiet >= silenceFrames) stopAt = scanned + 1;
        }
    }
    out.resize(size_t(2 * stopAt));
    if (progress) std::fputc('\n', stderr);
    SongPlayer::stop();
    SongPlayer::close();
    SongPlayer::setTickHook(nullptr, nullptr);
    SynthEngine::setMuteMask(0);
    if (fixedLength) result.songEnded = true;
    return result;
}

namespace {

struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

sf_count_t memLength(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : sf_count_t(f->bytes.size());
    f->position = base + offset;
    return f->position;
}
sf_count_t memRead(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t available = std::max<sf_count_t>(0, sf_count_t(f->bytes.size()) - f->position);
    count = std::min(count, available);
    std::memcpy(ptr, f->bytes.data() + f->position, size_t(count));
    f->position += count;
    return count;
}
sf_count_t memWrite(const void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f->position + count > sf_count_t(f->bytes.size())) f->bytes.resize(size_t(f->position + count));
    std::memcpy(f->bytes.data() + f->position, ptr, size_t(count));
    f->position += count;
    return count;
}
sf_count_t memTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

bool endsWith(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    std::string tail = s.substr(s.size() - suffix.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return tail == suffix;
}

// Writes the frames; false with a message on failure.
bool writeAudio(const std::string& path, bool f32, const std::vector<float>& frames, std::string& error) {
    SF_INFO info{};
    info.samplerate = renderSampleRate;
    info.channels = 2;
    bool flac = path != "-" && endsWith(path, ".flac");
    info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | (f32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);

    MemoryFile memory;
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SNDFILE* file = path == "-" ? sf_open_virtual(&io, SFM_WRITE, &info, &memory)
                                : sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_count_t count = sf_count_t(frames.size() / 2);
    sf_count_t written;
    if (f32) {
        written = sf_writef_float(file, frames.data(), count);
    } else {
        std::vector<int16_t> pcm(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) pcm[i] = convertSample(frames[i], 32768.0f);
        written = sf_writef_short(file, pcm.data(), count);
    }
    if (written != count) error = "cannot write " + path + ": " + sf_strerror(file);
    if (sf_close(file) != 0 && error.empty()) error = "cannot write " + path;
    if (!error.empty()) return false;
    if (path == "-") {
        if (std::fwrite(memory.bytes.data(), 1, memory.bytes.size(), stdout) != memory.bytes.size() ||
            std::fflush(stdout) != 0) {
            error = "cannot write to standard output";
            return false;
        }
    }
    return true;
}

struct RenderCommand {
    std::string image;
    std::string output;
    std::string format = "s16";
    double seconds = 0.0;
    bool timed = false;
    uint32_t seed = 0;
    bool seeded = false;
    int32_t block = 1024;
    std::vector<int> mute;
    std::vector<int> solo;
};

[[noreturn]] void fail(int code, const std::string& message) {
    std::fprintf(stderr, "canto-tool render: %s\n", message.c_str());
    throw CLI::RuntimeError(code);
}

uint32_t channelMask(const std::vector<int>& channels, const char* option) {
    uint32_t mask = 0;
    for (int ch : channels) {
        if (ch < 1 || ch > 16) fail(2, std::string(option) + ": channels are 1..16");
        mask |= 1u << (ch - 1);
    }
    return mask;
}

void runRender(const RenderCommand& cmd) {
    if (cmd.format != "s16" && cmd.format != "f32") fail(2, "--format is s16 or f32");
    bool f32 = cmd.format == "f32";
    if (f32 && endsWith(cmd.output, ".flac")) fail(2, "FLAC holds 16-bit samples only: use --format s16");
    if (cmd.block < 1 || cmd.block > maxRenderBlock) fail(2, "--block is 1.." + std::to_string(maxRenderBlock));
    if (cmd.timed && !(cmd.seconds >= 0.0 && cmd.seconds <= 86400.0)) fail(2, "--seconds is 0..86400");

    RenderOptions options;
    options.seconds = cmd.timed ? cmd.seconds : -1.0;
    options.seeded = cmd.seeded;
    options.seed = cmd.seed;
    options.block = cmd.block;
    options.muteMask = channelMask(cmd.mute, "--mute");
    if (!cmd.solo.empty()) options.muteMask |= ~channelMask(cmd.solo, "--solo") & 0xFFFFu;

    // Files are checked before anything parses them; the built-in song is trusted.
    ImageFile image;
    std::string loadError;
    if (!loadImageFile(cmd.image, image, loadError)) fail(1, loadError);

    auto start = std::chrono::steady_clock::now();
    RenderResult result = renderSong(image.data, options);
    if (!result.opened) fail(1, image.name + ": not a song image");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::string error;
    if (!writeAudio(cmd.output, f32, result.frames, error)) fail(1, error);

    float peak = 0.0f;
    int64_t clipped = 0;
    for (float x : result.frames) {
        peak = std::max(peak, std::fabs(x));
        clipped += sampleClips(x);
    }
    double length = double(result.frames.size() / 2) / renderSampleRate;
    double peakDb = peak > 0.0f ? 20.0 * std::log10(double(peak)) : -HUGE_VAL;
    std::fprintf(stderr, "%.2f s, peak %.1f dBFS, %lld clipped samples, %.1fx real time%s\n", length, peakDb,
                 static_cast<long long>(clipped), wall > 0.0 ? length / wall : 0.0,
                 result.songEnded ? "" : " (song still playing at the length limit)");
}

} // namespace

void addRenderCommand(CLI::App& app) {
    auto cmd = std::make_shared<RenderCommand>();
    CLI::App* sub = app.add_subcommand("render", "Render a song image to a WAV or FLAC file");
    sub->add_option("IMAGE", cmd->image, "song image file, - for stdin (default: the built-in song)");
    sub->add_option("-o,--output", cmd->output, "output file (.wav, .flac, or - for WAV on stdout)")->required();
    sub->add_option("--format", cmd->format, "s16 (as the sound output converts) or f32 (floats untouched)");
    CLI::Option* seconds = sub->add_option("--seconds", cmd->seconds, "length (default: until the song ends and falls silent)");
    CLI::Option* seed = sub->add_option("--seed", cmd->seed, "fixed noise seed (0..4294967295) for repeatable renders");
    sub->add_option("--block", cmd->block, "frames per render call (1..16376, default 1024)");
    sub->add_option("--mute", cmd->mute, "channels 1..16 to leave out")->delimiter(',');
    sub->add_option("--solo", cmd->solo, "channels 1..16 to keep, all others left out")->delimiter(',');
    sub->callback([cmd, seed, seconds]() {
        cmd->seeded = seed->count() > 0;
        cmd->timed = seconds->count() > 0;
        runRender(*cmd);
    });
}
