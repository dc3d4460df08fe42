// canto-tool play: how long a seek to the end of a song takes (the sound after a seek is
// exact, so the whole state at that frame must be had), and how long a reload takes from the
// save to the new song playing at the same position (the ring's latency comes on top).
#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "data/embedded.h"
#include "tests/support/patch_builder.h"
#include "tests/support/test_paths.h"
#include "tools/image_writer.h"
#include "tools/play_engine.h"
#include "tools/play_session.h"
#include "tools/play_source.h"

namespace {

constexpr uint32_t seed = 1;

// Four minutes at 120 beats per minute: eight channels of chords and a bass line into the
// master reverb and delay, with a detuned saw pad and a noise hat among them.
std::vector<uint8_t> fourMinuteImage(uint8_t changedNote = 0) {
    TestProgram pad;
    pad.params[vpOsc1] = 1;
    pad.params[vpOsc2] = 1;
    pad.params[vpOsc2 + 3] = 70;
    pad.params[vpOsc2 + 5] = 80;
    pad.params[vpFilter1] = 1;
    pad.params[vpFilter1 + 1] = 90;
    pad.params[vpEnv1 + 4] = 60;
    pad.channel(cpChorus) = 90;
    pad.channel(cpAux1Send) = 50;
    pad.channel(cpAux2Send) = 30;
    TestProgram hat;
    hat.params[vpOsc1 + 5] = 0;
    hat.params[vpOsc3] = 4;
    hat.params[vpOsc3 + 5] = 90;
    hat.params[vpEnv1 + 1] = 30;
    hat.params[vpEnv1 + 2] = 0;
    hat.channel(cpAux1Send) = 30;
    ImageWriter::SongData song;
    song.tempos.push_back({0, 500000});
    song.globals = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64};
    song.patchMap = buildPatchMap({pad, hat});
    const uint32_t beats = 480;
    for (int32_t c = 0; c < 8; ++c) {
        ImageWriter::ChannelEvents& events = song.channels[size_t(c)];
        events.programs.push_back({0, uint8_t(c == 7 ? 1 : 0)});
        for (uint32_t b = 0; b < beats; b += c < 6 ? 2 : 1) {
            uint8_t note = uint8_t(c == 7 ? 80 : 48 + 4 * c + (b / 8 % 4) * 2);
            if (changedNote != 0 && c == 0 && b == 250) note = changedNote;   // at 2:05
            events.notes.push_back({b * 128, note, 100});
            events.notes.push_back({b * 128 + (c < 6 ? 250 : 40), note, 0});
        }
    }
    return ImageWriter::writeSongImage(song).image;
}

uint64_t endOf(const std::vector<uint8_t>& image) {
    SongImage view{};
    parseSongImage(image.data(), view);
    SongTimeline timeline{};
    timeline.build(view);
    return timeline.endFrame;
}

// To the song's last event, the farthest from the start a seek goes, once the index's scan
// has passed it: the nearest snapshot is unpacked and the rest rendered (prepare), then the
// prepared engine takes the live one's place (adopt, under the output lock in play).
void seekToEnd(benchmark::State& state, const std::vector<uint8_t>& image) {
    uint64_t end = endOf(image);
    PlaySession session;
    session.engine.open(image.data(), true, seed);
    session.songEndFrame = end;
    auto scanBegan = std::chrono::steady_clock::now();
    session.startIndex();
    while (session.index.scanned() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double scan = std::chrono::duration<double>(std::chrono::steady_clock::now() - scanBegan).count();
    double worst = 0.0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        PlayEngine prepared = session.prepare(end);
        session.adopt(prepared);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        worst = std::max(worst, took);
        state.SetIterationTime(took);
    }
    state.counters["song_s"] = double(end) / 44100.0;
    state.counters["scan_s"] = scan;
    state.counters["index_MB"] = double(session.index.bytes()) / 1e6;
    state.counters["worst_ms"] = worst * 1e3;
    session.index.stop();
}

void BM_SeekToEndOfBuiltInSong(benchmark::State& state) {
    seekToEnd(state, std::vector<uint8_t>(songImage, songImage + songImageSize));
}
BENCHMARK(BM_SeekToEndOfBuiltInSong)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SeekToEndOfFourMinutes(benchmark::State& state) { seekToEnd(state, fourMinuteImage()); }
BENCHMARK(BM_SeekToEndOfFourMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A save of the bank (range(0) = 0: a sound changed) or of the MIDI file (1: the tempo
// changed) while the song plays at 60 s: from the write to the new song in place.
void BM_ReloadSaveToSwap(benchmark::State& state) {
    const bool songChange = state.range(0) != 0;
    SongSource source;
    source.songPath = binaryPath("play_bench_song.mid");
    source.bankPath = binaryPath("play_bench_bank.toml");
    std::string midi = readText(sourcePath("data/song.mid"));
    std::string bank = readText(sourcePath("data/song_bank.toml"));
    std::string otherMidi = midi, otherBank = bank;
    size_t tempo = otherMidi.find("\xff\x51\x03");
    otherMidi.replace(tempo + 3, 3, std::string("\x05\x00\x00", 3));   // 327,680 us per beat
    otherBank.replace(otherBank.find("masterHighCut = 121"), 19, "masterHighCut = 60");
    writeText(source.songPath, midi);
    writeText(source.bankPath, bank);

    std::vector<uint8_t> image;
    std::string error;
    source.load(image, error);
    SongImage view{};
    parseSongImage(image.data(), view);
    PlaySession session;
    session.engine.open(image.data(), true, seed);
    session.seek(60 * 44100);
    FileWatch watch;
    watch.open(source.files(), error);
    std::vector<std::vector<uint8_t>> kept;   // events may still be read from earlier images
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        auto began = std::chrono::steady_clock::now();
        if (songChange) writeText(source.songPath, flip ? otherMidi : midi);
        else writeText(source.bankPath, flip ? otherBank : bank);
        pollfd ready{watch.descriptor(), POLLIN, 0};
        while (poll(&ready, 1, 1000) > 0 && !watch.changed()) {
        }
        std::vector<uint8_t> next;
        if (!source.load(next, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        SongImage nextView{};
        parseSongImage(next.data(), nextView);
        SongTimeline timeline{};
        timeline.build(nextView);
        Reload reload = session.prepareReload({next.data(), next.size(), nextView, timeline.endFrame},
                                              {image.data(), image.size(), view, 0});
        session.applyReload(reload);
        if (reload.soundsOnly == songChange) {
            state.SkipWithError("the save was not taken as expected");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        view = nextView;
        kept.push_back(std::move(image));
        image = std::move(next);
        if (songChange) session.seek(60 * 44100);   // each save at the same place in the song
    }
    session.engine.close();
}
BENCHMARK(BM_ReloadSaveToSwap)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// An edit of the events just after the playing position, as when a passage is being worked
// on: the four-minute song at 2:01.4 takes a note changed at 2:05. The new song is taken from
// the index's last snapshot before the change (no file involved: the import is measured above).
void BM_ReloadEditNearPosition(benchmark::State& state) {
    std::vector<uint8_t> image = fourMinuteImage(), changed = fourMinuteImage(30);
    SongImage view{}, changedView{};
    parseSongImage(image.data(), view);
    parseSongImage(changed.data(), changedView);
    PlaySession session;
    session.engine.open(image.data(), true, seed);
    session.songEndFrame = endOf(image);
    session.startIndex();
    while (session.index.scanned() < 120 * 44100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    session.seek(121 * 44100 + 17640);   // 2:01.4, just before the next snapshot: the most to render
    bool fromSnapshot = true;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        Reload reload = session.prepareReload({changed.data(), changed.size(), changedView, endOf(changed)},
                                              {image.data(), image.size(), view, 0});
        fromSnapshot = fromSnapshot && reload.fromSnapshot;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    if (!fromSnapshot) state.SkipWithError("the edit was not taken from a snapshot");
    session.index.stop();
}
BENCHMARK(BM_ReloadEditNearPosition)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
