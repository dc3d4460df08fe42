// canto-tool render: repeatable renders under any block size, a golden hash of a small
// fixture, the automatic length, mute and solo, and the command line's files and exit codes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/patch_builder.h"
#include "tests/support/test_paths.h"
#include "tools/image_writer.h"
#include "tools/render.h"

namespace {

// The song's own globals block: reverb, delay, cut filters and master compressor all on.
const std::vector<uint8_t> songGlobals = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64,
                                          0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64};

// Two channels for about a second: a noisy lead with sends and a modulated pad.
std::vector<uint8_t> fixtureImage() {
    TestProgram lead;
    lead.params[vpOsc3] = 4;              // noise, so the seed matters
    lead.params[vpOsc3 + 5] = 30;
    lead.params[vpFilter1] = 1;           // low-pass
    lead.params[vpFilter1 + 1] = 90;
    lead.params[vpEnv1 + 4] = 40;         // release
    lead.entries.push_back({msVelocity, 127, vpEnv1 + 5});
    lead.channel(cpAux1Send) = 60;
    lead.channel(cpAux2Send) = 40;
    TestProgram pad;
    pad.params[vpEnv1] = 50;
    pad.params[vpEnv1 + 4] = 50;
    pad.params[vpLfo1 + 3] = 70;          // LFO 1 rate, into oscillator 1 transpose
    pad.params[vpLfo1 + 6] = 20;
    pad.entries.push_back({msLfo1, 80, vpOsc1 + 2});
    pad.channel(cpChorus) = 90;
    pad.channel(cpChorus + 2) = 30;
    pad.channel(cpChorus + 3) = 40;

    ImageWriter::SongData song;
    song.tempos.push_back({0, 500000});
    song.globals = songGlobals;
    song.patchMap = buildPatchMap({lead, pad});
    auto& c0 = song.channels[0];
    c0.programs.push_back({0, 0});
    for (uint32_t i = 0; i < 4; ++i) {
        c0.notes.push_back({i * 32, uint8_t(60 + 2 * i), 100});
        c0.notes.push_back({i * 32 + 24, uint8_t(60 + 2 * i), 0});
    }
    auto& c1 = song.channels[1];
    c1.programs.push_back({0, 1});
    c1.controllers[6].push_back({0, 90});
    c1.notes.push_back({16, 48, 90});
    c1.notes.push_back({16, 55, 90});
    c1.notes.push_back({160, 48, 0});
    c1.notes.push_back({160, 55, 0});
    ImageWriter::WriteResult written = ImageWriter::writeSongImage(song);
    EXPECT_TRUE(written.error.empty()) << written.error;
    return written.image;
}

uint64_t fnv1a(const std::vector<float>& samples) {
    uint64_t h = 1469598103934665603ull;
    for (float x : samples) {
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        for (int i = 0; i < 4; ++i) {
            h ^= (bits >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

RenderResult renderFixture(const std::vector<uint8_t>& image, int32_t block, uint32_t mute = 0) {
    RenderOptions options;
    options.seconds = 1.5;
    options.seeded = true;
    options.seed = 12345;
    options.block = block;
    options.muteMask = mute;
    return renderSong(image.data(), image.size(), options);
}

int runTool(const std::string& args) {
    std::string command = binaryPath("tools/canto-tool") + " " + args + " 2>/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

// Fixed-seed render of the fixture, 1.5 s, hash of the float bits. Update only for an
// intended change of the sound, after listening to the dumped render.
constexpr uint64_t fixtureGoldenHash = 0x1b1b0c665cb58dabull;

} // namespace

TEST(RenderTool, SameSeedIsBitIdenticalForEveryBlockSize) {
    std::vector<uint8_t> image = fixtureImage();
    RenderResult reference = renderFixture(image, 1024);
    ASSERT_TRUE(reference.opened);
    ASSERT_EQ(reference.frames.size(), size_t(2 * 66150));
    for (int32_t block : {1, 7, 128, 16376})
        EXPECT_TRUE(renderFixture(image, block).frames == reference.frames) << "block " << block;

    uint64_t hash = fnv1a(reference.frames);
    if (hash != fixtureGoldenHash) {
        std::string path = binaryPath("render_tool_fixture_actual.f32");
        writeFile(path, reference.frames.data(), sizeof(float) * reference.frames.size());
        ADD_FAILURE() << "golden hash changed: 0x" << std::hex << hash << " (render in " << path << ")";
    }
}

TEST(RenderTool, SoloEqualsMutingTheOthers) {
    std::vector<uint8_t> image = fixtureImage();
    RenderResult soloFirst = renderFixture(image, 512, 0xFFFEu);
    RenderResult full = renderFixture(image, 512);
    RenderResult none = renderFixture(image, 512, 0xFFFFu);
    EXPECT_FALSE(soloFirst.frames == full.frames);
    for (float x : none.frames) ASSERT_EQ(x, 0.0f);
}

TEST(RenderTool, AutomaticLengthEndsAfterOneSecondOfSilence) {
    std::vector<uint8_t> image = fixtureImage();
    RenderOptions options;
    options.seeded = true;
    RenderResult result = renderSong(image.data(), image.size(), options);
    ASSERT_TRUE(result.songEnded);
    size_t frames = result.frames.size() / 2;
    EXPECT_GT(frames, size_t(44100 + 44100));        // the song lasts about 1.3 s
    EXPECT_LE(frames, size_t(44100 * 32));           // at most 30 s after the last event
    for (size_t i = 2 * (frames - 44100); i < result.frames.size(); ++i)
        ASSERT_LT(std::fabs(result.frames[i]), 3.2e-5f);
}

// The interleaved frames of an audio file as libsndfile decodes it, full scale 1.0.
std::vector<float> decodeFrames(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> frames(size_t(2 * info.frames));
    const bool whole = sf_readf_float(file, frames.data(), info.frames) == info.frames;
    if (!whole || info.channels != 2 || info.samplerate != 44100) frames.clear();
    sf_close(file);
    return frames;
}

// The lossy encoders: what they decode to is the render, as closely as such a codec keeps it,
// from 16-bit samples and from floats, frame for frame without a delay; equal renders are equal
// files (the Ogg stream's serial number is not left to chance). (A second of the built-in song,
// which does not clip: the floats and the 16-bit samples are the same sound.)
TEST(RenderTool, EncodesOggVorbisAndMp3) {
    const std::string excerpt = " --start 20 --seconds 1 --seed 2 --format ";
    std::string wav = binaryPath("render_tool_lossy.wav");
    ASSERT_EQ(runTool("render -o " + wav + excerpt + "f32"), 0);
    std::vector<float> reference = decodeFrames(wav);
    ASSERT_EQ(reference.size(), 2u * 44100u);
    double power = 0.0;
    for (float v : reference) power += double(v) * double(v);
    ASSERT_GT(power, 1.0);
    for (const char* extension : {".ogg", ".mp3"}) {
        for (const char* format : {"s16", "f32"}) {
            std::string path = binaryPath(std::string("render_tool_lossy_") + format + extension);
            ASSERT_EQ(runTool("render -o " + path + excerpt + format), 0);
            std::vector<float> decoded = decodeFrames(path);
            ASSERT_EQ(decoded.size(), reference.size()) << path;
            double error = 0.0;
            for (size_t i = 0; i < decoded.size(); ++i) {
                const double d = double(decoded[i]) - double(reference[i]);
                error += d * d;
            }
            EXPECT_GT(10.0 * std::log10(power / error), 15.0) << path << ": signal to error ratio in dB";
            std::string again = binaryPath(std::string("render_tool_lossy_again") + extension);
            ASSERT_EQ(runTool("render -o " + again + excerpt + format), 0);
            EXPECT_TRUE(readFile(path) == readFile(again)) << path;
        }
    }
}

// Stems: a file per channel with notes, each that channel as --solo renders it, all of the
// whole mix's automatic length; --solo and --mute leave channels out of the mix and the stems.
TEST(RenderTool, StemsAreEachChannelAloneAtTheLengthOfTheMix) {
    std::vector<uint8_t> image = fixtureImage();
    std::string imagePath = binaryPath("render_tool_stems.img");
    writeFile(imagePath, image.data(), image.size());
    const std::string mix = binaryPath("render_tool_stems_mix.wav"), stems = binaryPath("render_tool_stems.wav");
    auto stem = [](const std::string& output, int channel) {
        return output.substr(0, output.size() - 4) + (channel < 10 ? "-ch0" : "-ch") + std::to_string(channel) + ".wav";
    };
    for (int channel = 1; channel <= 16; ++channel) std::remove(stem(stems, channel).c_str());
    ASSERT_EQ(runTool("render " + imagePath + " -o " + mix + " --seed 3"), 0);
    ASSERT_EQ(runTool("render " + imagePath + " -o " + stems + " --stems --seed 3"), 0);
    const size_t mixBytes = readFile(mix).size();
    ASSERT_GT(mixBytes, 44u + 4u * 44100u);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.17g", double(mixBytes - 44) / 4.0 / 44100.0);
    for (int channel : {1, 2}) {
        std::string solo = binaryPath("render_tool_stems_solo.wav");
        ASSERT_EQ(runTool("render " + imagePath + " -o " + solo + " --seed 3 --seconds " + seconds + " --solo " +
                          std::to_string(channel)), 0);
        std::vector<uint8_t> file = readFile(stem(stems, channel));
        EXPECT_EQ(file.size(), mixBytes) << "channel " << channel;
        EXPECT_TRUE(file == readFile(solo)) << "channel " << channel;
    }
    for (int channel = 3; channel <= 16; ++channel)
        EXPECT_TRUE(readFile(stem(stems, channel)).empty()) << "a stem of channel " << channel << ", which has no notes";

    std::remove(stem(stems, 1).c_str());
    std::remove(stem(stems, 2).c_str());
    // (The length is then that of the mix without them.)
    ASSERT_EQ(runTool("render " + imagePath + " -o " + stems + " --stems --seed 3 --mute 1"), 0);
    ASSERT_EQ(runTool("render " + imagePath + " -o " + mix + " --seed 3 --mute 1"), 0);
    EXPECT_TRUE(readFile(stem(stems, 1)).empty());
    EXPECT_EQ(readFile(stem(stems, 2)).size(), readFile(mix).size());
    EXPECT_EQ(runTool("render " + imagePath + " -o - --stems"), 2);
    EXPECT_EQ(runTool("render " + imagePath + " -o " + stems + " --stems --solo 3"), 1);   // no channel left
}

TEST(RenderTool, CommandLine) {
    std::vector<uint8_t> image = fixtureImage();
    std::string imagePath = binaryPath("render_tool_fixture.img");
    writeFile(imagePath, image.data(), image.size());
    std::string wav = binaryPath("render_tool_out.wav");
    std::string stdoutWav = binaryPath("render_tool_stdout.wav");

    ASSERT_EQ(runTool("render " + imagePath + " -o " + wav + " --seconds 0.5 --seed 3 --solo 1"), 0);
    ASSERT_EQ(runTool("render " + imagePath + " -o - --seconds 0.5 --seed 3 --mute 2 > " + stdoutWav), 0);
    std::vector<uint8_t> file = readFile(wav), piped = readFile(stdoutWav);
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(file.size(), 44u + 22050u * 4u);
    EXPECT_TRUE(file == piped);

    // Float files carry no time of writing: equal renders are equal files, whatever the block.
    std::string f32a = binaryPath("render_tool_a.wav"), f32b = binaryPath("render_tool_b.wav");
    ASSERT_EQ(runTool("render " + imagePath + " -o " + f32a + " --format f32 --seconds 0.5 --seed 3 --block 7"), 0);
    ASSERT_EQ(runTool("render " + imagePath + " -o " + f32b + " --format f32 --seconds 0.5 --seed 3"), 0);
    std::string f32Piped = binaryPath("render_tool_piped.wav");
    ASSERT_EQ(runTool("render " + imagePath + " -o - --format f32 --seconds 0.5 --seed 3 > " + f32Piped), 0);
    std::vector<uint8_t> floatFile = readFile(f32a);
    EXPECT_TRUE(floatFile == readFile(f32b));
    EXPECT_TRUE(floatFile == readFile(f32Piped));
    EXPECT_EQ(std::string(floatFile.begin(), floatFile.end()).find("PEAK"), std::string::npos);

    // Another rate: the files say it (libsndfile's and the streamed header alike), and times
    // count in its frames.
    std::string wav48 = binaryPath("render_tool_48k.wav"), piped48 = binaryPath("render_tool_48k_piped.wav");
    ASSERT_EQ(runTool("render " + imagePath + " -o " + wav48 + " --rate 48000 --start 0.25 --seconds 0.5 --seed 3"), 0);
    ASSERT_EQ(runTool("render " + imagePath + " -o - --rate 48000 --start 0.25 --end 0.75 --seed 3 > " + piped48), 0);
    SF_INFO info{};
    SNDFILE* rated = sf_open(wav48.c_str(), SFM_READ, &info);
    ASSERT_NE(rated, nullptr);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.frames, 24000);
    sf_close(rated);
    EXPECT_TRUE(readFile(wav48) == readFile(piped48));

    std::string flac = binaryPath("render_tool_out.flac");
    EXPECT_EQ(runTool("render " + imagePath + " -o " + flac + " --seconds 0.1"), 0);
    std::vector<uint8_t> flacBytes = readFile(flac);
    ASSERT_GE(flacBytes.size(), 4u);
    EXPECT_EQ(std::string(flacBytes.begin(), flacBytes.begin() + 4), "fLaC");

    struct Case { std::string args; int code; };
    const Case cases[] = {
        {"render " + imagePath + " -o " + wav + " --block 0", 2},
        {"render " + imagePath + " -o " + wav + " --mute 17", 2},
        {"render " + imagePath + " -o " + wav + " --seconds -1", 2},
        {"render " + imagePath + " -o " + wav + " --seed -1", 2},
        {"render " + imagePath + " -o " + wav + " --format s24", 2},
        {"render " + imagePath + " -o x.flac --format f32", 2},
        {"render " + imagePath + " -o " + binaryPath("render_tool_out.aiff") + " --seconds 0.1", 2},
        {"render " + imagePath, 2},
        {"render " + imagePath + " -o " + wav + " --frobnicate", 2},
        {"render " + imagePath + " -o " + wav + " --sustain", 2},   // a song image has no pedal
        {"render " + imagePath + " -o " + wav + " --rate 7999", 2},
        {"render " + imagePath + " -o " + wav + " --rate 192001", 2},
        {"render " + binaryPath("no_such_image.img") + " -o " + wav, 1},
        {"render " + imagePath + " -o /no/such/dir/out.wav --seconds 0.1", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(runTool(c.args), c.code) << c.args;
}
