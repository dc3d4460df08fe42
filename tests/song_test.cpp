// The piece's own song: the committed image is what its sources compile to, it has the form
// the program expects, the score develops (lead blocks, humanised parts, an ending on the
// tonic), and its offline render keeps its figures: loudness, dynamics between the sections,
// no gaps, every channel audible, a reverb tail, and headroom whatever the noise seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

#include <ebur128.h>

#include "player/song_image.h"
#include "player/song_player.h"
#include "synth/modules/dsp.h"
#include "synth/engine_state.h"
#include "synth/synth_engine.h"
#include "tests/support/test_paths.h"
#include "tools/bank.h"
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


// The form of the score, in bars of 512 ticks (the last bar of a section is first + bars - 1).
struct Section {
    const char* name;
    int first, bars;
};
const Section form[] = {{"intro", 0, 8},      {"build", 8, 8},   {"theme A", 16, 16}, {"theme B", 32, 16},
                        {"bridge", 48, 16},   {"breakdown", 64, 16}, {"rise", 80, 8}, {"climax", 88, 32},
                        {"outro", 120, 8},    {"last chord", 128, 3}};
constexpr uint32_t barTicks = 512;
constexpr double samplesPerTick = 371519.0 * 44100.0 / 128.0 / 1e6;

size_t frameOf(double ticks) { return size_t(ticks * samplesPerTick); }

struct Note {
    uint32_t time;
    uint8_t note, velocity;
};

// A channel's note list with absolute times and values.
std::vector<Note> notesOf(const ChannelTrack& track) {
    const EventList& l = track.notes;
    std::vector<Note> notes;
    uint32_t t = 0;
    uint8_t note = 0, velocity = 0;
    for (uint32_t j = 0; j < l.count; ++j) {
        t += uint32_t(l.data[j]) | uint32_t(l.data[l.count + j]) << 8 | uint32_t(l.data[2 * l.count + j]) << 16;
        note = uint8_t(note + l.data[3 * l.count + j]);
        velocity = uint8_t(velocity + l.data[4 * l.count + j]);
        notes.push_back({t, note, velocity});
    }
    return notes;
}

const SongImage& songView() {
    static SongImage song{};
    static const bool parsed = parseSongImage(songImageBytes().data(), song);
    EXPECT_TRUE(parsed);
    return song;
}

TEST(Song, LeadPlaysAtLeastEightDifferentBlocks) {
    // A block's shape: onsets on the sixteenth grid and intervals from its first note, so a
    // block played again in another key counts once.
    std::map<uint32_t, std::vector<std::pair<uint32_t, int>>> blocks;
    std::map<uint32_t, int> firstNote;
    for (const Note& n : notesOf(songView().channels[3])) {
        if (!n.velocity) continue;
        const uint32_t block = (n.time + 16) / (8 * barTicks);
        if (!firstNote.count(block)) firstNote[block] = n.note;
        blocks[block].push_back({((n.time + 16) % (8 * barTicks)) / 32, n.note - firstNote[block]});
    }
    std::set<std::vector<std::pair<uint32_t, int>>> shapes;
    for (const auto& [block, shape] : blocks) shapes.insert(shape);
    EXPECT_GE(shapes.size(), 8u) << "of " << blocks.size() << " eight-bar blocks with a lead";
    std::printf("%zu different lead blocks of %zu\n", shapes.size(), blocks.size());
}

TEST(Song, PartsAreHumanised) {
    // Onsets off the sixteenth grid and velocities that vary, on the tune and the loops alike.
    for (int channel : {1, 2, 3, 6, 9, 11}) {
        size_t onsets = 0, offGrid = 0;
        std::set<int> velocities;
        for (const Note& n : notesOf(songView().channels[channel])) {
            if (!n.velocity) continue;
            ++onsets;
            offGrid += n.time % 32 != 0;
            velocities.insert(n.velocity);
        }
        EXPECT_GT(offGrid * 5, onsets) << "channel " << channel << ": " << offGrid << " of " << onsets << " off the grid";
        EXPECT_GE(velocities.size(), 6u) << "channel " << channel;
    }
}

TEST(Song, EndsOnTheTonic) {
    // The last chord: every pitched note that starts within a beat of the last onset.
    uint32_t last = 0;
    for (int c = 0; c <= 6; ++c)
        for (const Note& n : notesOf(songView().channels[c]))
            if (n.velocity) last = std::max(last, n.time);
    std::set<int> pitchClasses;
    int lowest = 128;
    for (int c = 0; c <= 6; ++c)
        for (const Note& n : notesOf(songView().channels[c]))
            if (n.velocity && n.time + 128 > last) {
                pitchClasses.insert(n.note % 12);
                lowest = std::min<int>(lowest, n.note);
            }
    EXPECT_EQ(pitchClasses, (std::set<int>{9, 0, 4})) << "not an A minor chord";
    EXPECT_EQ(lowest % 12, 9) << "the bass is not on A";
    EXPECT_EQ(last / barTicks, 128u) << "the last chord falls in bar " << last / barTicks;
}

// Plays an image offline with a fixed noise seed, frames long; muteMask silences channels.
std::vector<float> renderImage(const std::vector<uint8_t>& image, uint32_t seed, size_t frames, uint32_t muteMask = 0) {
    auto player = std::make_unique<SongPlayer>();
    player->engine.setNoiseSeed(seed);
    EXPECT_TRUE(player->open(image.data()));
    player->play();
    player->engine.setMuteMask(muteMask);
    std::vector<float> out(2 * frames);
    for (size_t at = 0; at < frames; at += 4096)
        player->render(out.data() + 2 * at, int32_t(std::min<size_t>(4096, frames - at)));
    return out;
}

// The whole song and five seconds of its ring-out.
constexpr size_t songFrames = 199 * 44100;
std::vector<float> renderSong(uint32_t muteMask) { return renderImage(songImageBytes(), 20261222, songFrames, muteMask); }

double rms(const float* begin, const float* end) {
    double sum = 0;
    for (const float* p = begin; p < end; ++p) sum += double(*p) * double(*p);
    return std::sqrt(sum / double(end - begin));
}

double peakOf(const float* begin, const float* end) {
    float peak = 0;
    for (const float* p = begin; p < end; ++p) peak = std::max(peak, std::fabs(*p));
    return peak;
}

double dB(double level) { return 20 * std::log10(level); }

// Runs job(k) for k = 0 .. count-1 in child processes, side by side (at most a third of the
// processors at once, to leave room for the tests running beside it), and returns the results.
std::vector<double> inChildren(size_t count, const std::function<double(size_t)>& job) {
    const size_t limit = std::max(1u, std::thread::hardware_concurrency() / 3);
    std::vector<double> results(count, -1);
    std::vector<std::pair<pid_t, int>> running(count, {-1, -1});
    auto collect = [&](size_t k) {
        double result = -1;
        EXPECT_EQ(read(running[k].second, &result, sizeof result), ssize_t(sizeof result)) << "job " << k;
        close(running[k].second);
        waitpid(running[k].first, nullptr, 0);
        results[k] = result;
    };
    for (size_t k = 0; k < count; ++k) {
        if (k >= limit) collect(k - limit);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            double result = job(k);
            ssize_t written = write(fds[1], &result, sizeof result);
            _exit(written == ssize_t(sizeof result) ? 0 : 1);
        }
        close(fds[1]);
        running[k] = {pid, fds[0]};
    }
    for (size_t k = count > limit ? count - limit : 0; k < count; ++k) collect(k);
    return results;
}

// Momentary loudness (400 ms) every 100 ms: the value for the window ending at frame 4410 (k + 1).
std::vector<double> momentaryLoudness(const std::vector<float>& mix) {
    ebur128_state* meter = ebur128_init(2, 44100, EBUR128_MODE_M);
    EXPECT_TRUE(meter);
    std::vector<double> values;
    for (size_t at = 0; at + 4410 <= mix.size() / 2; at += 4410) {
        ebur128_add_frames_float(meter, mix.data() + 2 * at, 4410);
        double value = -HUGE_VAL;
        ebur128_loudness_momentary(meter, &value);
        values.push_back(value);
    }
    ebur128_destroy(&meter);
    return values;
}

// Median momentary loudness over the windows that lie inside the section.
double sectionLoudness(const std::vector<double>& momentary, const Section& section) {
    const size_t begin = frameOf(section.first * barTicks), end = frameOf((section.first + section.bars) * barTicks);
    std::vector<double> inside;
    for (size_t k = 0; k < momentary.size(); ++k) {
        const size_t windowEnd = 4410 * (k + 1);
        if (windowEnd >= begin + 17640 && windowEnd <= end) inside.push_back(momentary[k]);
    }
    std::nth_element(inside.begin(), inside.begin() + inside.size() / 2, inside.end());
    return inside[inside.size() / 2];
}

TEST(Song, RenderKeepsItsFigures) {
    // Each channel alone, in a passage where it plays, sounds above -40 dBFS.
    struct Solo {
        int channel, firstBar, lastBar;
    };
    const Solo solos[] = {{0, 0, 8},    {1, 88, 120},  {2, 88, 120},  {3, 16, 32},   {4, 32, 48},
                          {5, 64, 80},  {6, 48, 64},   {9, 16, 32},   {10, 88, 120}, {11, 88, 120},
                          {12, 32, 48}, {13, 72, 80},  {14, 16, 17}};
    std::vector<double> soloLevels = inChildren(std::size(solos), [&](size_t k) {
        const Solo& solo = solos[k];
        const size_t begin = frameOf(solo.firstBar * barTicks), end = frameOf(solo.lastBar * barTicks);
        std::vector<float> out = renderImage(songImageBytes(), 20261222, end, 0xFFFFu & ~(1u << solo.channel));
        return rms(out.data() + 2 * begin, out.data() + 2 * end);
    });
    std::vector<float> mix = renderSong(0);

    const double peak = peakOf(mix.data(), mix.data() + mix.size());
    EXPECT_LE(dB(peak), -1.0);

    ebur128_state* meter = ebur128_init(2, 44100, EBUR128_MODE_I);
    ASSERT_TRUE(meter);
    ebur128_add_frames_float(meter, mix.data(), mix.size() / 2);
    double loudness = 0;
    ASSERT_EQ(ebur128_loudness_global(meter, &loudness), EBUR128_SUCCESS);
    ebur128_destroy(&meter);
    EXPECT_NEAR(loudness, -14.0, 1.0);

    // The climax is the loudest part, the breakdown at least 4 LU below it.
    std::vector<double> momentary = momentaryLoudness(mix);
    std::map<std::string, double> sections;
    for (const Section& section : form) {
        sections[section.name] = sectionLoudness(momentary, section);
        std::printf("%-10s bars %3d-%3d  %5.1f-%5.1f s  %6.1f LUFS momentary median\n", section.name, section.first,
                    section.first + section.bars - 1, double(frameOf(section.first * barTicks)) / 44100,
                    double(frameOf((section.first + section.bars) * barTicks)) / 44100, sections[section.name]);
    }
    for (const Section& section : form) {
        if (std::string(section.name) == "climax") continue;
        EXPECT_LT(sections[section.name], sections["climax"]) << section.name;
    }
    EXPECT_GE(sections["climax"] - sections["breakdown"], 4.0);

    // Between the first note and the last note-off, no stretch of a second below -60 dBFS.
    uint32_t first = UINT32_MAX, last = 0;
    for (const ChannelTrack& track : songView().channels)
        for (const Note& n : notesOf(track)) {
            first = std::min(first, n.time);
            last = std::max(last, n.time);
        }
    const size_t begin = frameOf(first), end = frameOf(last);
    size_t quiet = 0, longestQuiet = 0;
    const size_t block = 441;
    for (size_t at = begin; at + block <= end; at += block) {
        quiet = rms(mix.data() + 2 * at, mix.data() + 2 * (at + block)) < 0.001 ? quiet + block : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, size_t(44100)) << "a silence of " << double(longestQuiet) / 44100 << " s";

    // After the last note-off the reverb and the echoes ring on, audibly, and die away.
    auto tail = [&](double from, double to) {
        return dB(rms(mix.data() + 2 * (end + size_t(from * 44100)), mix.data() + 2 * (end + size_t(to * 44100))));
    };
    const double early = tail(0.5, 1.0), late = tail(3.0, 3.5);
    EXPECT_GT(early, -45.0) << "no audible tail";
    EXPECT_LT(late, early - 10.0) << "the tail does not die away";

    for (size_t k = 0; k < std::size(solos); ++k) {
        EXPECT_GT(dB(soloLevels[k]), -40.0) << "channel " << solos[k].channel << " is inaudible in bars "
                                            << solos[k].firstBar << "-" << solos[k].lastBar - 1;
        std::printf("channel %2d alone, bars %3d-%3d: %6.1f dBFS\n", solos[k].channel, solos[k].firstBar,
                    solos[k].lastBar - 1, dB(soloLevels[k]));
    }
    std::printf("peak %.2f dBFS (%.0f), loudness %.2f LUFS, longest quiet %.2f s, tail %.1f then %.1f dBFS\n",
                dB(peak), peak * 32768, loudness, double(longestQuiet) / 44100, early, late);
}

// The channels whose sounds draw on the noise generators: those selecting a program with a
// noise oscillator or a sample-and-hold LFO.
uint32_t noisyChannels() {
    const Bank bank = loadBank(sourcePath("data/song_bank.toml"));
    uint32_t mask = 0;
    for (int c = 0; c < 16; ++c) {
        const EventList& list = songView().channels[c].programs;
        if (!songView().channels[c].notes.count) continue;
        uint8_t program = 0;
        for (uint32_t j = 0; j < list.count; ++j) {
            program = uint8_t(program + list.data[3 * list.count + j]);
            const BankProgram* p = bank.find(program & 127);
            if (!p) continue;
            for (int osc : {vpOsc1, vpOsc2, vpOsc3})
                if ((p->params[size_t(osc)] & 7) == int(OscillatorMode::noise)) mask |= 1u << c;
            for (int lfo : {vpLfo1, vpLfo2})
                if ((p->params[size_t(lfo)] & 7) == int(LfoMode::sampleHold)) mask |= 1u << c;
        }
    }
    return mask;
}

// Every noise generator of the engine (oscillators and LFOs) takes a new state drawn from seed.
void reseedNoise(SynthEngine& engine, uint32_t seed) {
    engine.dsp.setNoiseSeed(seed);
    for (Voice& voice : engine.block.voices) {
        for (Oscillator& o : voice.oscillators) o.noiseSeed = engine.dsp.nextNoiseSeed();
        for (Lfo& l : voice.lfos) l.randomState = engine.dsp.nextNoiseSeed();
    }
    engine.dsp.clearNoiseSeed();
}

TEST(Song, NoNoiseSeedMakesItClip) {
    // The live piece seeds its noise from a counter. Where the song comes closest to the clip
    // does not depend on the noise alone: the bars where the channels without noise peak
    // highest are played under 200 seeds, each run taking up the song as it stands a bar
    // before, with new states in every noise generator.
    const uint32_t noisy = noisyChannels();
    EXPECT_NE(noisy, 0u);
    std::vector<float> tonal = renderSong(noisy);
    std::vector<std::pair<double, int>> bars;
    for (int bar = 1; bar < 131; ++bar) {
        const size_t begin = frameOf(bar * barTicks), end = frameOf((bar + 1) * barTicks);
        bars.push_back({peakOf(tonal.data() + 2 * begin, tonal.data() + 2 * end), bar});
    }
    std::sort(bars.rbegin(), bars.rend());
    std::vector<int> loudest;
    for (const std::pair<double, int>& ranked : bars) {
        const int bar = ranked.second;
        if (loudest.size() < 5 && std::none_of(loudest.begin(), loudest.end(), [&](int b) { return std::abs(b - bar) < 2; }))
            loudest.push_back(bar);
    }
    std::sort(loudest.begin(), loudest.end());

    constexpr size_t seeds = 200;
    auto player = std::make_unique<SongPlayer>();
    player->engine.setNoiseSeed(20261222);
    ASSERT_TRUE(player->open(songImageBytes().data()));
    player->play();
    player->engine.clearNoiseSeed();
    std::vector<float> scratch(2 * 4096);
    size_t rendered = 0;
    double worst = 0;
    int worstBar = 0;
    for (int bar : loudest) {
        const size_t start = frameOf((bar - 1) * barTicks), begin = frameOf(bar * barTicks),
                     end = frameOf((bar + 1) * barTicks);
        for (; rendered < start; rendered += std::min<size_t>(4096, start - rendered))
            player->render(scratch.data(), int32_t(std::min<size_t>(4096, start - rendered)));
        std::vector<double> peaks = inChildren(seeds, [&](size_t seed) {
            reseedNoise(player->engine, uint32_t(seed));
            std::vector<float> out(2 * (end - start));
            for (size_t at = 0; at < end - start; at += 4096)
                player->render(out.data() + 2 * at, int32_t(std::min<size_t>(4096, end - start - at)));
            return peakOf(out.data() + 2 * (begin - start), out.data() + out.size());
        });
        const double peak = *std::max_element(peaks.begin(), peaks.end());
        if (peak > worst) worst = peak, worstBar = bar;
    }
    EXPECT_LE(dB(worst), -1.0) << "in bar " << worstBar;
    std::printf("peak over %zu seeds: %.2f dBFS in bar %d (bars tried:", seeds, dB(worst), worstBar);
    for (int bar : loudest) std::printf(" %d", bar);
    std::printf(")\n");
}

} // namespace
