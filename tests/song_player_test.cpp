// Players and engines side by side: each owns all of its state, so two of them, interleaved
// block by block or on two threads, sound exactly as each does alone; a plain copy of a
// player is a snapshot that continues exactly like the original.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "player/song_player.h"
#include "synth/synth_engine.h"
#include "tests/support/image_builder.h"
#include "tests/support/patch_builder.h"

namespace {

// Noise oscillator, a sample-and-hold LFO on the filter cutoff, chorus and both sends: every
// kind of per-engine state (noise seeds, sample-rate constants, pow2 memo, delay lines).
TestProgram noisyProgram() {
    TestProgram p;
    p.maxPoly = 8;
    p.params[vpOsc1] = 4;              // noise
    p.params[vpOsc1 + 4] = 90;         // colour
    p.params[vpOsc2] = 1;              // triangle/saw
    p.params[vpOsc2 + 5] = 70;
    p.params[vpFilter1] = 1;           // low pass
    p.params[vpFilter1 + 1] = 70;
    p.params[vpFilter1 + 2] = 40;
    p.params[vpLfo1] = 4;              // sample and hold
    p.params[vpLfo1 + 3] = 90;         // rate
    p.params[vpLfo1 + 6] = 60;         // amplify
    p.entries.push_back({msLfo1, 100, vpFilter1 + 1});
    p.params[vpEnv1 + 4] = 40;         // release
    p.channel(cpAux1Send) = 60;
    p.channel(cpAux2Send) = 50;
    const uint8_t chorus[7] = {90, 70, 20, 30, 80, 40, 64};
    for (int i = 0; i < 7; ++i) p.channel(cpChorus + i) = chorus[i];
    return p;
}

// Two different songs: the noisy program with channel 16 singing, and plain saw chords at
// another tempo.
std::vector<uint8_t> noisySong() {
    ImageWriter::SongData song = TestImage::song();
    song.patchMap = buildPatchMap({noisyProgram()});
    song.tempos.push_back({0, 400000});
    song.lyrics = {"!h eh l !ow"};
    for (size_t c : {size_t(0), size_t(15)})
        for (uint32_t beat = 0; beat < 8; ++beat) {
            song.channels[c].notes.push_back({beat * 128, uint8_t(48 + 5 * beat + c), 110});
            song.channels[c].notes.push_back({beat * 128 + 100, uint8_t(48 + 5 * beat + c), 0});
        }
    return TestImage::build(song);
}

std::vector<uint8_t> chordSong() {
    ImageWriter::SongData song = TestImage::song();
    song.tempos.push_back({0, 650000});
    for (uint32_t bar = 0; bar < 4; ++bar)
        for (uint8_t note : {uint8_t(57), uint8_t(60), uint8_t(64)}) {
            song.channels[3].notes.push_back({bar * 256, uint8_t(note + 2 * bar), 90});
            song.channels[3].notes.push_back({bar * 256 + 200, uint8_t(note + 2 * bar), 0});
        }
    return TestImage::build(song);
}

constexpr int32_t songFrames = 4 * 44100;

// A fresh player (zeroed, as static storage is) with a fixed noise seed, playing image.
std::unique_ptr<SongPlayer> playing(const std::vector<uint8_t>& image, uint32_t seed) {
    auto player = std::make_unique<SongPlayer>();
    player->engine.setNoiseSeed(seed);
    EXPECT_TRUE(player->open(image.data()));
    player->play();
    return player;
}

// Renders frames in requests of block frames.
std::vector<float> renderAll(SongPlayer& player, int32_t frames, int32_t block) {
    std::vector<float> out(2 * size_t(frames));
    for (int32_t at = 0; at < frames; at += block)
        player.render(out.data() + 2 * size_t(at), std::min(block, frames - at));
    return out;
}

struct Pair {
    std::vector<uint8_t> images[2] = {noisySong(), chordSong()};
    uint32_t seeds[2] = {7, 1234};
    std::vector<float> solo[2];

    Pair() {
        for (int k = 0; k < 2; ++k) solo[k] = renderAll(*playing(images[k], seeds[k]), songFrames, 1024);
    }
};

const Pair& pair() {
    static const Pair p;
    return p;
}

TEST(Players, TwoSongsInterleavedBlockByBlockSoundAsAlone) {
    const Pair& p = pair();
    ASSERT_NE(p.solo[0], p.solo[1]);
    std::unique_ptr<SongPlayer> players[2] = {playing(p.images[0], p.seeds[0]), playing(p.images[1], p.seeds[1])};
    std::vector<float> out[2] = {std::vector<float>(2 * size_t(songFrames)), std::vector<float>(2 * size_t(songFrames))};
    // Different request sizes, so the two players' frame grids and ticks never line up.
    const int32_t blocks[2] = {333, 1000};
    int32_t at[2] = {0, 0};
    while (at[0] < songFrames || at[1] < songFrames)
        for (int k = 0; k < 2; ++k) {
            const int32_t n = std::min(blocks[k], songFrames - at[k]);
            if (n > 0) players[k]->render(out[k].data() + 2 * size_t(at[k]), n);
            at[k] += n;
        }
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(out[k] == p.solo[k]) << "song " << k;
}

TEST(Players, TwoSongsOnTwoThreadsSoundAsAlone) {
    const Pair& p = pair();
    std::unique_ptr<SongPlayer> players[2] = {playing(p.images[0], p.seeds[0]), playing(p.images[1], p.seeds[1])};
    std::vector<float> out[2];
    std::thread threads[2];
    for (int k = 0; k < 2; ++k)
        threads[k] = std::thread([&, k] { out[k] = renderAll(*players[k], songFrames, 256 + 512 * k); });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(out[k] == p.solo[k]) << "song " << k;
}

// Engines at two rates, interleaved: the sample-rate constants belong to each engine.
TEST(Players, EnginesAtTwoRatesInterleavedSoundAsAlone) {
    const std::vector<uint8_t> patchMap = buildPatchMap({noisyProgram()});
    const auto globals = quietGlobals();
    const uint8_t noteOn[] = {0x90, 60, 100, 0xFD};
    const int32_t rates[2] = {44100, 22050};
    auto start = [&](SynthEngine& engine, int32_t rate) {
        engine.setNoiseSeed(99);
        engine.init(patchMap.data(), rate);
        engine.setGlobals(globals.data());
        engine.processCommands(noteOn);
    };
    constexpr int32_t frames = 8200, block = 100;
    std::vector<float> solo[2], mixed[2];
    for (int k = 0; k < 2; ++k) {
        auto engine = std::make_unique<SynthEngine>();
        start(*engine, rates[k]);
        solo[k].resize(2 * frames);
        for (int32_t at = 0; at < frames; at += block) engine->render(solo[k].data() + 2 * at, block);
    }
    std::unique_ptr<SynthEngine> engines[2] = {std::make_unique<SynthEngine>(), std::make_unique<SynthEngine>()};
    for (int k = 0; k < 2; ++k) {
        start(*engines[k], rates[k]);
        mixed[k].resize(2 * frames);
    }
    for (int32_t at = 0; at < frames; at += block)
        for (int k = 0; k < 2; ++k) engines[k]->render(mixed[k].data() + 2 * at, block);
    EXPECT_NE(solo[0], solo[1]);
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(mixed[k] == solo[k]) << rates[k] << " Hz";
}

// A snapshot taken mid-song, restored over the player later or continued as a relocated
// copy in another place, renders exactly what the original rendered from that point.
TEST(Players, SnapshotContinuesLikeTheOriginal) {
    const Pair& p = pair();
    constexpr int32_t split = 44100 + 123;   // inside a control frame, between ticks
    std::unique_ptr<SongPlayer> player = playing(p.images[0], p.seeds[0]);
    renderAll(*player, split, 1024);
    auto snapshot = std::make_unique<SongPlayer>(*player);
    const std::vector<float> expected(p.solo[0].begin() + 2 * split, p.solo[0].end());

    EXPECT_EQ(player->position(), uint64_t(split));
    EXPECT_TRUE(renderAll(*player, songFrames - split, 700) == expected) << "original";
    *player = *snapshot;
    EXPECT_TRUE(renderAll(*player, songFrames - split, 512) == expected) << "restored in place";

    auto copy = std::make_unique<SongPlayer>(*snapshot);
    copy->relocate();
    std::memset(&player->engine.lines, 0, sizeof player->engine.lines);   // the copy must not use them
    EXPECT_TRUE(renderAll(*copy, songFrames - split, 1024) == expected) << "relocated copy";
}

} // namespace
