// The piece's own song: the committed image is what its sources compile to, it has the form
// the program expects, and its offline render keeps its figures (clip, loudness, no gaps, every
// channel audible).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

#include <ebur128.h>

#include "player/song_image.h"
#include "player/song_player.h"
#include "synth/modules/dsp.h"
#include "synth/synth_engine.h"
#include "tests/support/test_paths.h"
#include "tools/export_bank.h"
#include "tools/midi_import.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<uint8_t>& songImageBytes() {
    static const std::vector<uint8_t> image = readFile(sourcePath("data/song.img"));
    return image;
}

TEST(Song, CommittedImageIsBuiltFromItsSources) {
    const std::string midi = binaryPath("song_test.mid");
    std::string command = "python3 " + sourcePath("data/compose_song.py") + " " + midi;
    if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<uint8_t> score = readFile(midi);
    EXPECT_EQ(score, readFile(sourcePath("data/song.mid"))) << "data/song.mid is not what data/compose_song.py writes";
    Bank bank = loadBank(sourcePath("data/song_bank.toml"));
    std::vector<uint8_t> image = importSong(score.data(), score.size(), bank);
    EXPECT_EQ(image, songImageBytes()) << "data/song.img is not what canto-tool import makes of its sources";
}

// Counts of a channel's lists at one time, from the planar deltas.
uint32_t eventsAt(const EventList& list, uint32_t time) {
    uint32_t t = 0, count = 0;
    for (uint32_t j = 0; j < list.count; ++j) {
        t += uint32_t(list.data[j]) | uint32_t(list.data[list.count + j]) << 8 |
             uint32_t(list.data[2 * list.count + j]) << 16;
        count += t == time;
    }
    return count;
}

TEST(Song, HasTheExpectedForm) {
    const std::vector<uint8_t>& bytes = songImageBytes();
    SongImage song{};
    ASSERT_TRUE(parseSongImage(bytes.data(), song));
    EXPECT_EQ(song.timeDivision, 128u);
    EXPECT_NEAR(double(song.maxTime), 67300.0, 300.0);
    ASSERT_EQ(song.tempoCount, 1u);
    TempoRecord tempo = readTempoRecord(song, 0);
    EXPECT_EQ(tempo.delta, 0u);
    EXPECT_EQ(tempo.tempo, 371519u);
    EXPECT_EQ(tempo.meterNumerator, 4);
    EXPECT_EQ(tempo.meterDenominator, 4);
    EXPECT_EQ(tempo.meterAux, 8);

    for (int c = 0; c < 16; ++c) {
        const ChannelTrack& track = song.channels[c];
        const bool active = c <= 6 || (c >= 9 && c <= 14);
        EXPECT_EQ(track.notes.count > 0, active) << "channel " << c;
        if (!active) continue;
        EXPECT_EQ(eventsAt(track.programs, 0), (c == 2 || c == 4) ? 2u : 1u) << "channel " << c;
        EXPECT_EQ(track.pitchBends.count, 0u) << "channel " << c;
        for (int k = 0; k < 6; ++k) EXPECT_EQ(track.controllers[k].count, 0u) << "channel " << c;
        EXPECT_GE(track.controllers[6].count, 1u) << "channel " << c;
    }

    const uint8_t expectedGlobals[globalsBlockBytes] = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64,
                                                        0,  121, 0,  0,  1,   2,  90, 32, 20, 64, 64};
    EXPECT_TRUE(std::equal(expectedGlobals, expectedGlobals + globalsBlockBytes, song.globals));

    Bank bank = bankFromImage(bytes.data(), bytes.size(), "data/song.img");
    ASSERT_EQ(bank.programs.size(), 16u);
    int withoutVolumeEntry = 0;
    for (const BankProgram& p : bank.programs) {
        const size_t length = programFixedBytes + 3 * p.entries.size();
        EXPECT_GE(length, 92u) << "program " << p.number;
        EXPECT_LE(length, 116u) << "program " << p.number;
        auto has = [&](int source, int destination) {
            return std::any_of(p.entries.begin(), p.entries.end(), [&](const ModulationEntry& m) {
                return m.source == source && m.destination == destination;
            });
        };
        EXPECT_TRUE(has(msVelocity, vpEnv1 + 5)) << "program " << p.number;
        withoutVolumeEntry += !has(msController7, voiceParamCount + cpChannelVolume);
    }
    EXPECT_EQ(withoutVolumeEntry, 1);

    // Together the sounds use every oscillator mode and filter routing, several distortions,
    // both sends, the chorus, compressors and the bass boost.
    std::set<int> oscillatorModes, routings, distortions;
    bool chorus = false, aux1 = false, aux2 = false, compressor = false, boost = false;
    for (const BankProgram& p : bank.programs) {
        auto channel = [&](int index) { return p.params[size_t(voiceParamCount + index)]; };
        for (int osc : {vpOsc1, vpOsc2, vpOsc3}) oscillatorModes.insert(p.params[size_t(osc)]);
        routings.insert(std::min<int>(p.params[vpFilterRouting], 3));
        distortions.insert(p.params[vpDistortion]);
        distortions.insert(channel(cpDistortion));
        chorus |= channel(cpChorus) != 64;
        aux1 |= channel(cpAux1Send) != 0;
        aux2 |= channel(cpAux2Send) != 0;
        compressor |= channel(cpCompressor) != 0;
        boost |= channel(cpBoost) != 0;
    }
    EXPECT_EQ(oscillatorModes, (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(routings, (std::set<int>{0, 1, 2}));
    EXPECT_GE(distortions.size(), 4u);   // off and at least three modes
    EXPECT_TRUE(chorus && aux1 && aux2 && compressor && boost);

    const BankProgram& first = bank.programs[0];
    EXPECT_EQ(first.params[voiceParamCount + cpChannelVolume], 0);
    EXPECT_EQ(first.params[voiceParamCount + cpAux1Send], 23);
    EXPECT_EQ(first.params[voiceParamCount + cpAux2Send], 32);
    EXPECT_EQ(first.params[vpEnv1 + 5], 0);
    for (const ModulationEntry& m : first.entries) {
        if (m.source == msVelocity || m.source == msController7) {
            EXPECT_EQ(m.amount, 127);
        }
    }

    ASSERT_TRUE(song.speechBlock);
    EXPECT_STREQ(song.lyrics.texts[0], ".");
    EXPECT_EQ(song.lyrics.texts[1], nullptr);
}

// The whole song rendered offline with fixed noise seeds; muteMask silences channels.
std::vector<float> renderSong(uint32_t muteMask) {
    const std::vector<uint8_t>& bytes = songImageBytes();
    auto player = std::make_unique<SongPlayer>();
    player->engine.setNoiseSeed(20261222);
    EXPECT_TRUE(player->open(bytes.data()));
    player->play();
    player->engine.setMuteMask(muteMask);
    const size_t frames = 196 * 44100;
    std::vector<float> out(2 * frames);
    for (size_t at = 0; at < frames; at += 4096)
        player->render(out.data() + 2 * at, int32_t(std::min<size_t>(4096, frames - at)));
    return out;
}

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float v : samples) sum += double(v) * double(v);
    return std::sqrt(sum / double(samples.size()));
}

// The solo renders of the active channels, in child processes so they run side by side (at
// most a third of the processors at once, to leave room for the tests running beside it).
std::vector<double> soloLevels(const std::vector<int>& channels) {
    const size_t limit = std::max(1u, std::thread::hardware_concurrency() / 3);
    std::vector<double> levels(channels.size(), -1);
    std::vector<std::pair<pid_t, int>> running(channels.size(), {-1, -1});
    auto collect = [&](size_t k) {
        double level = -1;
        EXPECT_EQ(read(running[k].second, &level, sizeof level), ssize_t(sizeof level)) << "channel " << channels[k];
        close(running[k].second);
        waitpid(running[k].first, nullptr, 0);
        levels[k] = level;
    };
    for (size_t k = 0; k < channels.size(); ++k) {
        if (k >= limit) collect(k - limit);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            double level = rms(renderSong(0xFFFFu & ~(1u << channels[k])));
            ssize_t written = write(fds[1], &level, sizeof level);
            _exit(written == ssize_t(sizeof level) ? 0 : 1);
        }
        close(fds[1]);
        running[k] = {pid, fds[0]};
    }
    for (size_t k = channels.size() > limit ? channels.size() - limit : 0; k < channels.size(); ++k) collect(k);
    return levels;
}

TEST(Song, RenderKeepsItsFigures) {
    const std::vector<int> channels = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14};
    std::vector<double> solos = soloLevels(channels);
    std::vector<float> mix = renderSong(0);

    float peak = 0;
    for (float v : mix) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak * 32768.0f, 32600.0f) << "the mix reaches the output clip";

    ebur128_state* meter = ebur128_init(2, 44100, EBUR128_MODE_I);
    ASSERT_TRUE(meter);
    ebur128_add_frames_float(meter, mix.data(), mix.size() / 2);
    double loudness = 0;
    ASSERT_EQ(ebur128_loudness_global(meter, &loudness), EBUR128_SUCCESS);
    ebur128_destroy(&meter);
    EXPECT_GE(loudness, -16.0);
    EXPECT_LE(loudness, -10.0);

    // Between the first note and the last note-off, no stretch of a second below -60 dBFS.
    SongImage song{};
    ASSERT_TRUE(parseSongImage(songImageBytes().data(), song));
    uint32_t first = UINT32_MAX, last = 0;
    for (const ChannelTrack& track : song.channels) {
        uint32_t t = 0;
        for (uint32_t j = 0; j < track.notes.count; ++j) {
            const EventList& l = track.notes;
            t += uint32_t(l.data[j]) | uint32_t(l.data[l.count + j]) << 8 | uint32_t(l.data[2 * l.count + j]) << 16;
            first = std::min(first, t);
            last = std::max(last, t);
        }
    }
    const double samplesPerTick = 371519.0 * 44100.0 / 128.0 / 1e6;
    const size_t begin = size_t(first * samplesPerTick), end = size_t(last * samplesPerTick);
    size_t quiet = 0, longestQuiet = 0;
    const size_t block = 441;
    for (size_t at = begin; at + block <= end; at += block) {
        double sum = 0;
        for (size_t i = 2 * at; i < 2 * (at + block); ++i) sum += double(mix[i]) * double(mix[i]);
        quiet = std::sqrt(sum / (2 * block)) < 0.001 ? quiet + block : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, size_t(44100)) << "a silence of " << double(longestQuiet) / 44100 << " s";

    const double mixLevel = rms(mix);
    for (size_t k = 0; k < channels.size(); ++k)
        EXPECT_GT(20 * std::log10(solos[k] / mixLevel), -30.0) << "channel " << channels[k] << " is inaudible";
    std::printf("peak %.0f, loudness %.2f LUFS, longest quiet %.2f s, mix RMS %.2f dBFS\n", double(peak) * 32768,
                loudness, double(longestQuiet) / 44100, 20 * std::log10(mixLevel));
}

} // namespace
