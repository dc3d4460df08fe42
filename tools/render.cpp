// canto-tool render: runs a song image through SongPlayer in blocks, the way the sound
// output would, and writes the floats as 16-bit or float WAV, FLAC, Ogg Vorbis or MP3.
#include "tools/render.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "canto/canto.h"
#include "lib/engine_handle.h"
#include "output/sample_convert.h"
#include "synth/modules/dsp.h"
#include "tools/file_io.h"
#include "tools/image_file.h"
#include "tools/song_time.h"

namespace {

// True when convertSample clamps this sample at volume 1.0; a tie at 32,600.5 rounds to
// 32,600 and passes.
bool sampleClips(float sample) {
    double x = double(sample) * double(outputScale);
    const double limit = double(sampleClipLevel) + 0.5;
    return x != x || x > limit || x < -limit;
}

// The largest |sample| (NaN passes over) and the number of samples that clip, added to peak
// and clipped. With SSE2 four at a time: the exact product with outputScale exceeds the
// limit exactly when |sample| exceeds limit / outputScale, a float (65,201 / 2^16).
void measureSamples(const float* f, int64_t count, float& peak, int64_t& clipped) {
    int64_t i = 0;
#if defined(__SSE2__)
    static_assert(outputScale == 32768.0f && sampleClipLevel == 32600);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 limit = _mm_set1_ps(65201.0f / 65536.0f);
    __m128 top = _mm_set1_ps(peak);
    for (; i + 4 <= count; i += 4) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(f + i), magnitude);
        top = _mm_max_ps(a, top);   // the second operand when a is NaN
        // the number of set bits of the 4-bit mask, from a table of sixteen nibbles
        clipped += int64_t((0x4332322132212110ull >> (4 * _mm_movemask_ps(_mm_cmpnle_ps(a, limit)))) & 0xF);
    }
    float lanes[4];
    _mm_storeu_ps(lanes, top);
    for (float v : lanes) peak = std::max(peak, v);
#endif
    for (; i < count; ++i) {
        peak = std::max(peak, std::fabs(f[i]));
        clipped += sampleClips(f[i]);
    }
}

bool progressShown() { return isatty(STDERR_FILENO) != 0; }

// total: the frames expected, 0 when unknown; an automatic length may run past it (the tail).
void showProgress(int64_t frames, int64_t total, int32_t rate) {
    double seconds = double(frames) / rate;
    if (total > 0) {
        int filled = int(std::min<int64_t>(40, 40 * frames / total));
        std::fprintf(stderr, "\r[%-40.*s] %6.1f s", filled, "########################################", seconds);
    } else {
        std::fprintf(stderr, "\rrendering %7.1f s", seconds);
    }
    std::fflush(stderr);
}

} // namespace

bool renderSong(const uint8_t* image, uint64_t size, const RenderOptions& options, const FrameSink& sink,
                bool& songEnded) {
    songEnded = false;
    std::unique_ptr<canto_engine, void (*)(canto_engine*)> engine(canto_create(options.rate), canto_destroy);
    if (!engine) throw std::bad_alloc();
    canto_engine* e = engine.get();
    const bool fixedLength = options.seconds >= 0.0 || options.endFrame >= 0;
    if (options.seeded) canto_set_seed(e, options.seed);
    canto_set_mute_mask(e, options.muteMask);
    canto_set_stop_at_end(e, !fixedLength);
    bool opened = options.checked ? engineLoadImage(e, image, size, ImageStorage::inPlace, false, true) == CANTO_OK
                                  : canto_load_image_in_place(e, image, size_t(size)) == CANTO_OK;

    const int64_t target = options.endFrame >= 0 ? options.endFrame
                           : fixedLength ? options.startFrame + int64_t(std::llround(options.seconds * options.rate))
                                         : maxAutoSeconds * options.rate;
    const bool progress = progressShown();
    // The progress bar of an automatic length runs to the song's length.
    const int64_t expected = fixedLength ? target : int64_t(canto_song_length(e));
    std::vector<float> block(size_t(2 * options.block));
    int64_t rendered = 0;
    int64_t blocks = 0;
    while (opened && rendered < target) {
        size_t n = size_t(std::min<int64_t>(options.block, target - rendered));
        // The library ends the song where it falls silent: the one stop rule.
        size_t got = canto_render_f32(e, block.data(), n);
        int64_t skip = std::clamp<int64_t>(options.startFrame - rendered, 0, int64_t(got));
        if (int64_t(got) > skip && !sink(block.data() + 2 * skip, int64_t(got) - skip)) break;   // the output failed
        rendered += int64_t(got);
        if (progress && ++blocks % 64 == 0) showProgress(rendered, expected, options.rate);
        if (got < n) break;
    }
    if (progress) {
        showProgress(rendered, expected, options.rate);
        std::fputc('\n', stderr);
    }
    songEnded = opened && (fixedLength || canto_song_playing(e) == 0);
    return opened;
}

RenderResult renderSong(const uint8_t* image, uint64_t size, const RenderOptions& options) {
    RenderResult result;
    std::vector<float>& frames = result.frames;
    result.opened = renderSong(image, size, options, [&frames](const float* f, int64_t count) {
        frames.insert(frames.end(), f, f + 2 * count);
        return true;
    }, result.songEnded);
    return result;
}

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    std::string tail = s.substr(s.size() - suffix.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return tail == suffix;
}

void putU16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}

void putU32(std::string& out, uint64_t v) {
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;   // the streaming form's "as long as it goes"
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i) & 0xFF);
}

// The WAV header libsndfile writes for frames stereo frames at rate Hz (PCM 16 or float with
// its fact chunk and padding), so that a file and a stream of the same render are equal; sizes
// beyond 32 bits take the streaming form, 0xFFFFFFFF.
std::string wavHeader(bool f32, int64_t frames, int32_t rate) {
    const uint32_t blockAlign = f32 ? 8 : 4;
    const uint64_t dataBytes = uint64_t(frames) * blockAlign;
    std::string h = "RIFF";
    putU32(h, dataBytes + (f32 ? 80 : 36));
    h += "WAVEfmt ";
    putU32(h, 16);
    putU16(h, f32 ? 3 : 1);
    putU16(h, 2);
    putU32(h, uint32_t(rate));
    putU32(h, uint64_t(rate) * blockAlign);
    putU16(h, blockAlign);
    putU16(h, f32 ? 32 : 16);
    if (f32) {
        h += "fact";
        putU32(h, 4);
        putU32(h, uint64_t(frames));
        h += "PAD ";
        putU32(h, 24);
        h.append(24, '\0');
    }
    h += "data";
    putU32(h, dataBytes);
    return h;
}

// libsndfile's format for an output path, by its extension ("-": WAV): WAV and FLAC hold the
// samples as they are (FLAC 16-bit only), Ogg Vorbis and MP3 are encoded from them (the 16-bit
// samples, or with f32 the floats). 0 for any other extension.
int fileFormat(const std::string& path, bool f32) {
    const int samples = f32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    if (path == "-" || endsWith(path, ".wav")) return SF_FORMAT_WAV | samples;
    if (endsWith(path, ".flac")) return SF_FORMAT_FLAC | samples;
    if (endsWith(path, ".ogg") || endsWith(path, ".oga")) return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (endsWith(path, ".mp3")) return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    return 0;
}

// libsndfile's I/O on the output's descriptor, keeping the first failure: some of its encoders
// (MP3) do not pass a failed write on, and would leave a cut-off file reported as written.
struct CheckedIo {
    int fd = -1;
    int error = 0;   // errno of the first failed write or seek

    static CheckedIo& of(void* self) { return *static_cast<CheckedIo*>(self); }
    static sf_count_t length(void* self) {
        struct stat status{};
        return fstat(of(self).fd, &status) == 0 ? sf_count_t(status.st_size) : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        off_t at = lseek(of(self).fd, off_t(offset), whence);
        if (at < 0 && of(self).error == 0) of(self).error = errno;
        return sf_count_t(at);
    }
    static sf_count_t read(void* bytes, sf_count_t count, void* self) {
        ssize_t got = ::read(of(self).fd, bytes, size_t(count));
        return got < 0 ? 0 : sf_count_t(got);
    }
    static sf_count_t write(const void* bytes, sf_count_t count, void* self) {
        sf_count_t done = 0;
        while (done < count && of(self).error == 0) {
            ssize_t put = ::write(of(self).fd, static_cast<const char*>(bytes) + done, size_t(count - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) of(self).error = put < 0 ? errno : EIO;
            else done += put;
        }
        return done;
    }
    static sf_count_t tell(void* self) { return sf_count_t(lseek(of(self).fd, 0, SEEK_CUR)); }
};

// An Ogg stream's serial number is libsndfile's random choice. Every page of the file gets this
// one instead, its checksum made anew, so that equal renders give equal files.
constexpr uint32_t oggSerial = 0x544e4143;   // "CANT" in the file

uint32_t oggChecksum(const uint8_t* bytes, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int32_t k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xffu];
    return crc;
}

void putLittle32(uint8_t* at, uint32_t value) {
    for (int32_t i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

// Gives every page of the Ogg file open at fd the serial number oggSerial; the reason when
// it cannot be read or written, or is not a sequence of whole pages.
const char* fixOggSerial(int fd) {
    struct stat status{};
    if (fstat(fd, &status) != 0) return std::strerror(errno);
    std::vector<uint8_t> bytes(size_t(status.st_size));
    for (size_t done = 0; done < bytes.size();) {
        ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? std::strerror(errno) : "the Ogg file ends early";
        done += size_t(got);
    }
    for (size_t at = 0, left = bytes.size(); left > 0;) {
        uint8_t* page = bytes.data() + at;
        if (left < 27 || std::memcmp(page, "OggS", 4) != 0 || left < 27u + page[26]) return "not an Ogg file";
        size_t length = 27u + page[26];
        for (size_t segment = 0; segment < page[26]; ++segment) length += page[27 + segment];
        if (left < length) return "not an Ogg file";
        putLittle32(page + 14, oggSerial);
        putLittle32(page + 22, 0);
        putLittle32(page + 22, oggChecksum(page, length));
        at += length;
        left -= length;
    }
    for (size_t done = 0; done < bytes.size();) {
        ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? std::strerror(errno) : "the Ogg file cannot be written";
        done += size_t(put);
    }
    return nullptr;
}

// The output, written block by block, and renamed onto its path only when complete. A file is
// written by libsndfile. "-" with a length known up front is streamed as header and samples;
// with the automatic length the header's sizes are known only at the end, so libsndfile writes
// the WAV into an anonymous temporary file, copied to stdout at the end.
class AudioWriter {
public:
    ~AudioWriter() {
        if (file_) sf_close(file_);
        if (spool_) std::fclose(spool_);
    }

    bool open(const std::string& path, bool f32, int64_t frames, int32_t rate) {
        path_ = path;
        f32_ = f32;
        // The encoders take the 16-bit samples as floats (each exactly): libsndfile 1.2.0's
        // MP3 encoder garbles 16-bit input.
        const int format = fileFormat(path, f32);
        const int container = format & SF_FORMAT_TYPEMASK;
        encodeFloats_ = !f32 && container != SF_FORMAT_WAV && container != SF_FORMAT_FLAC;
        ogg_ = container == SF_FORMAT_OGG;
        if (f32 || encodeFloats_) floats_.resize(2 * batchFrames);
        if (!f32) pcm_.resize(2 * batchFrames);
        if (!out_.open(path)) return false;
        if (path == "-" && frames >= 0) {
            streamed_ = true;
            announced_ = frames;
            return out_.write(wavHeader(f32, frames, rate));
        }
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = format;
        std::FILE* target = out_.stream();
        if (path == "-") {
            spool_ = std::tmpfile();
            if (!spool_) {
                error_ = std::string("cannot make a temporary file: ") + std::strerror(errno);
                return false;
            }
            target = spool_;
        }
        io_.fd = fileno(target);
        static SF_VIRTUAL_IO calls = {CheckedIo::length, CheckedIo::seek, CheckedIo::read, CheckedIo::write,
                                      CheckedIo::tell};
        file_ = sf_open_virtual(&calls, SFM_WRITE, &info, &io_);
        if (!file_) {
            error_ = "cannot write " + path + ": " + sf_strerror(nullptr);
            return false;
        }
        // The peak chunk of float files carries the time of writing: without it, equal renders
        // give equal files.
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        return true;
    }

    // False once anything failed: the render can stop. The samples are gathered in the
    // output's format and written in batches of batchFrames, one system call each instead of
    // one per render block.
    bool write(const float* frames, int64_t count) {
        if (failed()) return false;
        while (count > 0) {
            int64_t take = std::min<int64_t>(count, batchFrames - pendingFrames_);
            const size_t at = size_t(2 * pendingFrames_), samples = size_t(2 * take);
            if (f32_)
                std::copy(frames, frames + samples, floats_.begin() + ptrdiff_t(at));
            else if constexpr (std::endian::native == std::endian::little)
                convertSamples(frames, pcm_.data() + at, uint32_t(samples), outputScale);
            else
                for (size_t i = 0; i < samples; ++i) pcm_[at + i] = convertSample(frames[i], outputScale);
            pendingFrames_ += take;
            frames += samples;
            count -= take;
            if (pendingFrames_ == batchFrames && !flush()) return false;
        }
        return true;
    }

    // False with error() set when anything failed.
    bool close() {
        flush();
        if (file_) {
            int closed = sf_close(file_);
            file_ = nullptr;
            if (closed != 0) setError(sf_error_number(closed));
        }
        if (io_.error != 0) setError(std::strerror(io_.error));
        if (ogg_ && !failed())
            if (const char* why = fixOggSerial(io_.fd)) setError(why);
        if (streamed_ && written_ != announced_) setError("the render's length differs from its header");
        if (spool_ && !failed()) copySpool();
        if (!failed()) out_.commit();
        return !failed();
    }

    std::string error() const { return error_.empty() ? out_.error() : error_; }

private:
    static constexpr int64_t batchFrames = 16384;

    bool failed() const { return !error_.empty() || !out_.error().empty(); }
    void setError(const char* what) {
        if (!failed()) error_ = "cannot write " + path_ + ": " + what;
    }

    // Writes the gathered samples.
    bool flush() {
        const int64_t count = pendingFrames_;
        pendingFrames_ = 0;
        if (failed()) return false;
        if (count == 0) return true;
        written_ += count;
        if (streamed_) return writeStreamed(count);
        if (encodeFloats_)
            for (size_t i = 0; i < size_t(2 * count); ++i) floats_[i] = float(pcm_[i]) * (1.0f / 32768.0f);
        sf_count_t done = f32_ || encodeFloats_ ? sf_writef_float(file_, floats_.data(), count)
                                                : sf_writef_short(file_, pcm_.data(), count);
        if (done != count) setError(io_.error != 0 ? std::strerror(io_.error) : sf_strerror(file_));
        return !failed();
    }

    bool writeStreamed(int64_t count) {
        const size_t samples = size_t(2 * count);
        if constexpr (std::endian::native == std::endian::little) {   // the samples' own bytes
            if (f32_) return out_.write(reinterpret_cast<const char*>(floats_.data()), sizeof(float) * samples);
            return out_.write(reinterpret_cast<const char*>(pcm_.data()), sizeof(int16_t) * samples);
        }
        bytes_.clear();
        for (size_t i = 0; i < samples; ++i) {
            if (f32_) putU32(bytes_, floatBits(floats_[i]));
            else putU16(bytes_, uint16_t(pcm_[i]));
        }
        return out_.write(bytes_);
    }

    void copySpool() {
        char chunk[65536];
        std::rewind(spool_);
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, spool_)) > 0)
            if (!out_.write(chunk, got)) return;
        if (std::ferror(spool_)) error_ = std::string("cannot read the temporary file: ") + std::strerror(errno);
    }

    std::string path_;
    bool f32_ = false;
    bool encodeFloats_ = false;   // 16-bit samples given to an encoder as floats
    CheckedIo io_;
    bool ogg_ = false;            // an Ogg file: its serial number is set at the end
    bool streamed_ = false;    // "-" with a known length: header, then samples
    int64_t announced_ = 0;    // frames the streamed header gives
    int64_t written_ = 0;
    OutputFile out_;
    std::FILE* spool_ = nullptr;
    SNDFILE* file_ = nullptr;
    std::vector<float> floats_;   // the batch of f32 output
    std::vector<int16_t> pcm_;    // the batch of s16 output
    int64_t pendingFrames_ = 0;
    std::string bytes_;
    std::string error_;
};

struct RenderCommand {
    std::string image;
    std::string bank;
    std::string output;
    std::string format = "s16";
    double seconds = 0.0;
    bool timed = false;
    std::string start, end;
    uint32_t seed = 0;
    bool seeded = false;
    int32_t block = 1024;
    std::vector<int> mute;
    std::vector<int> solo;
    bool stems = false;
    bool sustain = false;
    int32_t rate = songSampleRate;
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

// Renders into one file and says what it holds, after label (a file's name and ": ", or "").
void renderToFile(const std::string& path, const ImageFile& image, const RenderOptions& options, bool f32,
                  const std::string& label) {
    AudioWriter writer;
    const int64_t announced = options.seconds >= 0.0 ? int64_t(std::llround(options.seconds * options.rate)) : -1;
    if (!writer.open(path, f32, announced, options.rate)) fail(1, writer.error());
    float peak = 0.0f;
    int64_t clipped = 0, frames = 0;
    auto sink = [&](const float* f, int64_t count) {
        measureSamples(f, 2 * count, peak, clipped);
        frames += count;
        return writer.write(f, count);
    };
    auto start = std::chrono::steady_clock::now();
    bool songEnded = false;
    bool opened = renderSong(image.data, image.size, options, sink, songEnded);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!opened) fail(1, image.name + ": not a song image");
    if (!writer.close()) fail(1, writer.error());

    double length = double(frames) / options.rate;
    double peakDb = peak > 0.0f ? 20.0 * std::log10(double(peak)) : -HUGE_VAL;
    std::fprintf(stderr, "%s%.2f s, peak %.1f dBFS, %lld clipped samples, %.1fx real time%s\n", label.c_str(), length,
                 peakDb, static_cast<long long>(clipped), wall > 0.0 ? length / wall : 0.0,
                 songEnded ? "" : " (song still playing at the length limit)");
}

// The stem of one channel: "-chNN" put before the output's extension.
std::string stemPath(const std::string& output, int32_t channel) {
    size_t dot = output.rfind('.');
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-ch%02d", int(channel));
    return output.substr(0, dot) + suffix + output.substr(dot);
}

// One file per channel that has notes (and is not left out by --mute or --solo), that channel
// alone, all of the length of the whole mix and with one noise seed (a random one unless
// --seed gives it), so that they line up in an editor.
void renderStems(const std::string& output, const ImageFile& image, RenderOptions options, bool f32) {
    SongImage view{};
    if (!parseSongImage(image.data, view)) fail(1, image.name + ": not a song image");
    if (!options.seeded) {
        options.seeded = true;
        options.seed = std::random_device{}();
    }
    if (options.seconds < 0.0 && options.endFrame < 0) {
        int64_t frames = 0;
        bool songEnded = false;
        auto count = [&frames](const float*, int64_t n) {
            frames += n;
            return true;
        };
        renderSong(image.data, image.size, options, count, songEnded);
        options.seconds = double(frames) / options.rate;
    }
    const uint32_t leftOut = options.muteMask;
    int32_t written = 0;
    for (int32_t c = 0; c < 16; ++c) {
        if (view.channels[c].notes.count == 0 || (leftOut >> c & 1u) != 0) continue;
        options.muteMask = ~(1u << c) & 0xFFFFu;
        const std::string path = stemPath(output, c + 1);
        renderToFile(path, image, options, f32, path + ": ");
        ++written;
    }
    if (written == 0) fail(1, image.name + ": no channel with notes to write a stem of");
}

void runRender(const RenderCommand& cmd) {
    if (cmd.format != "s16" && cmd.format != "f32") fail(2, "--format is s16 or f32");
    bool f32 = cmd.format == "f32";
    if (f32 && endsWith(cmd.output, ".flac")) fail(2, "FLAC holds 16-bit samples only: use --format s16");
    if (fileFormat(cmd.output, f32) == 0)
        fail(2, "-o " + cmd.output + ": render writes .wav, .flac, .ogg or .mp3 files, or - (WAV on stdout)");
    if (cmd.stems && cmd.output == "-") fail(2, "--stems writes a file per channel: give -o NAME.EXT");
    if (cmd.block < 1 || cmd.block > maxRenderBlock) fail(2, "--block is 1.." + std::to_string(maxRenderBlock));
    if (cmd.timed && !(cmd.seconds >= 0.0 && cmd.seconds <= 86400.0)) fail(2, "--seconds is 0..86400");
    if (cmd.rate < CANTO_MIN_SAMPLE_RATE || cmd.rate > CANTO_MAX_SAMPLE_RATE)
        fail(2, "--rate is " + std::to_string(CANTO_MIN_SAMPLE_RATE) + ".." + std::to_string(CANTO_MAX_SAMPLE_RATE));

    RenderOptions options;
    options.rate = cmd.rate;
    // Times are read as frames of the song's rate.
    auto atRate = [&cmd](uint64_t songFrames) {
        return int64_t(std::llround(double(songFrames) * cmd.rate / songSampleRate));
    };
    options.seconds = cmd.timed ? cmd.seconds : -1.0;
    uint64_t frame = 0;
    if (!cmd.start.empty() && !parseSongTime(cmd.start, frame)) fail(2, "--start: not a time: " + cmd.start);
    options.startFrame = atRate(frame);
    if (!cmd.end.empty()) {
        if (cmd.timed) fail(2, "--end and --seconds do not go together");
        if (!parseSongTime(cmd.end, frame) || int64_t(frame) < options.startFrame) fail(2, "--end: not a time after --start: " + cmd.end);
        options.endFrame = atRate(frame);
    }
    options.seeded = cmd.seeded;
    options.seed = cmd.seed;
    options.block = cmd.block;
    options.muteMask = channelMask(cmd.mute, "--mute");
    if (!cmd.solo.empty()) options.muteMask |= ~channelMask(cmd.solo, "--solo") & 0xFFFFu;

    // Files are checked before anything parses them; the built-in song is trusted.
    ImageFile image;
    std::string loadError;
    std::vector<std::string> messages;
    if (int code = loadCommandSong(cmd.image, cmd.bank, image, messages, loadError, cmd.sustain)) fail(code, loadError);
    for (const std::string& line : messages)
        std::fprintf(stderr, "canto-tool render: %s: %s\n", image.name.c_str(), line.c_str());
    options.checked = true;

    if (cmd.stems) {
        renderStems(cmd.output, image, options, f32);
        return;
    }
    renderToFile(cmd.output, image, options, f32, "");
}

} // namespace

void addRenderCommand(CLI::App& app) {
    auto cmd = std::make_shared<RenderCommand>();
    CLI::App* sub =
        app.add_subcommand("render", "Render a song image or a MIDI file to a WAV, FLAC, Ogg Vorbis or MP3 file");
    sub->add_option("IMAGE", cmd->image, "song image or MIDI file, - for stdin (default: the built-in song)");
    sub->add_option("--bank", cmd->bank,
                    "sound bank (TOML) for a MIDI file, - for stdin (default: the built-in General MIDI set)");
    sub->add_flag("--sustain", cmd->sustain, sustainPedalHelp);
    sub->add_option("-o,--output", cmd->output, "output file (.wav, .flac, .ogg, .mp3, or - for WAV on stdout)")
        ->required();
    sub->add_option("--format", cmd->format, "s16 (as the sound output converts) or f32 (floats untouched)");
    CLI::Option* seconds = sub->add_option("--seconds", cmd->seconds, "length (default: until the song ends and falls silent)");
    CLI::Option* seed = sub->add_option("--seed", cmd->seed, "fixed noise seed (0..4294967295) for repeatable renders");
    sub->add_option("--start", cmd->start, "leave out the sound before this time: seconds or M:SS.s");
    sub->add_option("--end", cmd->end, "stop at this time (seconds or M:SS.s) instead of after --seconds");
    sub->add_option("--rate", cmd->rate,
                    "sample rate in Hz (" + std::to_string(CANTO_MIN_SAMPLE_RATE) + ".." +
                        std::to_string(CANTO_MAX_SAMPLE_RATE) + ", default 44100, the rate songs are made for)");
    sub->add_option("--block", cmd->block, "frames per render call (1.." + std::to_string(maxRenderBlock) + ", default 1024)");
    sub->add_option("--mute", cmd->mute, "channels 1..16 to leave out")->delimiter(',');
    sub->add_option("--solo", cmd->solo, "channels 1..16 to keep, all others left out")->delimiter(',');
    sub->add_flag("--stems", cmd->stems,
                  "a file per channel with notes, that channel alone (NAME-chNN.EXT), all of one length and seed");
    sub->callback([cmd, seed, seconds]() {
        cmd->seeded = seed->count() > 0;
        cmd->timed = seconds->count() > 0;
        runRender(*cmd);
    });
}
