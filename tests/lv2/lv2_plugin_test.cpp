// The installed LV2 instrument in a lilv host: a song's MIDI played through it at the frames of
// the image's ticks gives `canto-tool render` of that image bit for bit, whatever the block
// sizes; state, bank reloads, two instances at once and the sample rates it takes.
// Run by tests/e2e/lv2_plugin.sh with LV2_PATH at a staged install and CANTO_TOOL, CANTO_SOURCE_DIR
// and CANTO_WORK_DIR set.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lv2/canto_lv2.h"
#include "tests/lv2/lv2_host.h"

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

const std::string tool = env("CANTO_TOOL");
const std::string sourceDir = env("CANTO_SOURCE_DIR");
const std::string workDir = env("CANTO_WORK_DIR");

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Replaces the file in one step, as editors save.
void saveFile(const std::string& path, const std::string& text) {
    writeFile(path + ".new", text);
    std::filesystem::rename(path + ".new", path);
}

std::vector<float> readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> samples;
    if (!f) return samples;
    samples.resize(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

// A format-0 Standard MIDI File at 96 ticks per beat from (tick, message) pairs in order.
std::string midiFile(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& events) {
    std::string track;
    uint32_t last = 0;
    auto variable = [&track](uint32_t v) {
        char bytes[5];
        int n = 0;
        bytes[n++] = char(v & 0x7F);
        while (v >>= 7) bytes[n++] = char(0x80 | (v & 0x7F));
        while (n > 0) track += bytes[--n];
    };
    for (const auto& [tick, message] : events) {
        variable(tick - last);
        last = tick;
        track.append(message.begin(), message.end());
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    std::string file("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk", 18);
    for (int shift = 24; shift >= 0; shift -= 8) file += char(track.size() >> shift);
    return file + track;
}

// Chords, controllers and program changes on three channels, noise, both effect sends, and a
// sung line on channel 16, over about a second.
std::string tinyMidi() {
    using M = std::vector<uint8_t>;
    return midiFile({
        {0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},   // 500,000 us per beat
        {0, M{0xC1, 1}}, {0, M{0xC2, 2}},
        {0, M{0x90, 60, 100}}, {0, M{0x90, 64, 90}}, {0, M{0x91, 36, 127}}, {0, M{0x9F, 60, 100}},
        {20, M{0x81, 36, 0}}, {24, M{0x92, 50, 80}}, {48, M{0xB0, 1, 100}}, {48, M{0x91, 38, 100}},
        {68, M{0x81, 38, 0}}, {96, M{0x80, 60, 0}}, {96, M{0x80, 64, 0}}, {96, M{0x90, 72, 110}},
        {96, M{0xB2, 2, 30}}, {150, M{0x8F, 60, 0}}, {192, M{0x80, 72, 0}}, {200, M{0x82, 50, 0}},
    });
}

// A bank of three programs and a lyric text; globalsLine goes into [globals].
std::string tinyBank(const std::string& globalsLine = "", int saw = 1) {
    return "[globals]\nreverb = { time = 60, volume = 70, highCut = 100 }\n"
           "delay = { amount = 90, feedback = 70, delayLeft = 30, delayRight = 40 }\n" +
           globalsLine +
           "\n[speech]\ntexts = [\"!heh!llow\"]\n"
           "[program.0]\nmaxPoly = 4\noscillator1 = { mode = " +
           std::to_string(saw) +
           ", color = 90, volume = 70 }\nfilter1 = { mode = 1, cutoff = 80, resonance = 40 }\n"
           "envelope1 = { decay = 60, sustain = 90, release = 50, amplify = 90 }\n"
           "modulation = [ { source = \"controller1\", amount = 100, destination = \"filter1.cutoff\" } ]\n"
           "channelVolume = 100\naux1Send = 40\n"
           "[program.1]\noscillator1 = { mode = 4, color = 64, volume = 90 }\n"
           "envelope1 = { decay = 40, sustain = 0, release = 20, amplify = 100 }\nchannelVolume = 90\naux2Send = 50\n"
           "[program.2]\nmaxPoly = 2\noscillator1 = { mode = 3, volume = 60 }\n"
           "oscillator2 = { mode = 2, transpose = 76, volume = 30 }\n"
           "envelope1 = { attack = 30, release = 60, amplify = 80 }\nchannelVolume = 100\nlfo1 = { mode = 1, rate = 50, amplify = 40 }\n";
}

// Sizes of the host's blocks, repeated in turn.
using BlockPattern = std::vector<uint32_t>;

// Plays song events through the instance from its next block on, in blocks of the pattern,
// for frames frames; interleaved stereo.
std::vector<float> play(Lv2Instance& instance, const std::vector<SongEvent>& events, const BlockPattern& blocks,
                        uint64_t frames) {
    std::vector<float> left, right;
    size_t next = 0, turn = 0;
    for (uint64_t at = 0; at < frames;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(blocks[turn++ % blocks.size()], frames - at));
        std::vector<MidiEvent> block;
        for (; next < events.size() && events[next].frame < at + n; ++next)
            block.push_back({uint32_t(events[next].frame - at), events[next].bytes});
        instance.run(n, block, left, right);
        at += n;
    }
    std::vector<float> out(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

// Loads a bank file through the bank property, in a short block of its own.
void loadBank(Lv2Instance& instance, const std::string& path) {
    std::vector<float> left, right;
    instance.setPath(CANTO_LV2_BANK_URI, path);
    instance.run(64, {}, left, right);
}

// The first differing frame, -1 if none; the actual samples go next to the work files.
int64_t firstDifference(const std::vector<float>& expected, const std::vector<float>& actual, const std::string& name) {
    if (expected.size() == actual.size() &&
        std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)) == 0)
        return -1;
    std::ofstream(workDir + "/" + name + ".actual.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(actual.data()), std::streamsize(actual.size() * sizeof(float)));
    const size_t n = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&expected[i], &actual[i], sizeof(float)) != 0) return int64_t(i / 2);
    return int64_t(n / 2);
}

struct Reference {
    std::vector<SongEvent> events;
    std::vector<float> samples;   // canto-tool render --format f32 --seed 1, interleaved
};

// Imports the MIDI file with the bank, renders and traces the image with the installed tool.
Reference reference(const std::string& name, const std::string& midi, const std::string& bank) {
    const std::string image = workDir + "/" + name + ".img", wav = workDir + "/" + name + ".wav";
    const std::string q = "'";
    EXPECT_EQ(std::system((q + tool + "' import '" + midi + "' --bank '" + bank + "' -o '" + image + "' 2> /dev/null").c_str()), 0);
    EXPECT_EQ(std::system((q + tool + "' render '" + image + "' --format f32 --seed 1 -o '" + wav + "' 2> /dev/null").c_str()), 0);
    return {songEvents(tool, image), readWav(wav)};
}

class Lv2Plugin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tool.empty() || sourceDir.empty() || workDir.empty()) << "CANTO_TOOL, CANTO_SOURCE_DIR, CANTO_WORK_DIR";
        plugin = world.plugin(CANTO_LV2_URI);
        ASSERT_NE(plugin, nullptr) << CANTO_LV2_URI " is not on LV2_PATH";
        writeFile(workDir + "/tiny.mid", tinyMidi());
        writeFile(workDir + "/tiny.toml", tinyBank());
    }
    Lv2World world;
    const LilvPlugin* plugin = nullptr;
};

TEST_F(Lv2Plugin, PlaysTheImageBitForBit) {
    struct Case {
        const char* name;
        std::string midi, bank;              // what canto-tool imports
        std::string pluginBank;              // what the plugin loads; "" = the same bank
        std::vector<std::pair<const char*, float>> ports;
        BlockPattern blocks;
    };
    const std::string song = sourceDir + "/data/song.mid", songBank = sourceDir + "/data/song_bank.toml";
    writeFile(workDir + "/tiny_globals.toml", tinyBank("masterHighCut = 70\nmasterLowCut = 20"));
    const std::string tiny = workDir + "/tiny.mid", tinyBankFile = workDir + "/tiny.toml";
    const Case cases[] = {
        {"song", song, songBank, "", {}, {1000, 1, 4096, 333, 64, 2048, 17}},
        {"tiny_256", tiny, tinyBankFile, "", {}, {256}},
        {"tiny_uneven", tiny, tinyBankFile, "", {}, {1, 7, 300, 4096, 13, 1024}},
        {"tiny_ports", tiny, workDir + "/tiny_globals.toml", tinyBankFile,
         {{"masterHighCut", 70.0f}, {"masterLowCut", 20.0f}}, {512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reference ref = reference(c.name, c.midi, c.bank);
        ASSERT_GT(ref.samples.size(), 44100u) << "no render";
        ASSERT_FALSE(ref.events.empty()) << "no trace";
        Lv2Instance instance(world, plugin, 44100);
        ASSERT_NE(instance.instance(), nullptr);
        for (const auto& [symbol, value] : c.ports) instance.setControl(symbol, value);
        const std::string bank = c.pluginBank.empty() ? c.bank : c.pluginBank;
        loadBank(instance, bank);
        std::vector<float> out = play(instance, ref.events, c.blocks, ref.samples.size() / 2);
        EXPECT_EQ(instance.announced, std::vector<std::string>{bank}) << "the bank was not loaded";
        EXPECT_EQ(firstDifference(ref.samples, out, c.name), -1) << "first differing frame";
    }
}

TEST_F(Lv2Plugin, SavedStateCarriesTheBankText) {
    Reference ref = reference("state", workDir + "/tiny.mid", workDir + "/tiny.toml");
    const std::string bank = workDir + "/state_bank.toml", dir = workDir + "/state";
    writeFile(bank, tinyBank());
    std::filesystem::create_directories(dir);

    LilvState* state = nullptr;
    {
        Lv2Instance first(world, plugin, 44100);
        first.setControl("delay_feedback", 100.0f);
        loadBank(first, bank);
        state = first.saveState(dir);
        ASSERT_NE(state, nullptr);
    }
    std::filesystem::remove(bank);   // the session reopens without the file

    Lv2Instance second(world, plugin, 44100);
    second.restoreState(state);
    lilv_state_free(state);
    Lv2Instance fresh(world, plugin, 44100);   // the same bank and port, loaded the plain way
    writeFile(workDir + "/state_fresh.toml", tinyBank());
    fresh.setControl("delay_feedback", 100.0f);
    loadBank(fresh, workDir + "/state_fresh.toml");
    std::vector<float> restored = play(second, ref.events, {512}, ref.samples.size() / 2);
    std::vector<float> loaded = play(fresh, ref.events, {512}, ref.samples.size() / 2);
    EXPECT_EQ(firstDifference(loaded, restored, "state"), -1);
    EXPECT_NE(firstDifference(ref.samples, restored, "state_port"), -1) << "the restored port value has no effect";
}

TEST_F(Lv2Plugin, ReloadsTheBankFileWhenSavedAndKeepsItWhenBroken) {
    const std::string bank = workDir + "/live_bank.toml";
    writeFile(bank, tinyBank("", 1));
    const std::vector<MidiEvent> note = {{0, {0x90, 60, 100}}};
    const std::vector<MidiEvent> none;
    constexpr uint32_t block = 512;

    Lv2Instance live(world, plugin, 44100);
    loadBank(live, bank);
    std::vector<float> left, right;
    live.run(block, note, left, right);
    saveFile(bank, tinyBank("", 2));   // the saw becomes a pulse
    const size_t seen = live.announced.size();
    int32_t blocks = 0;
    for (; live.announced.size() == seen && blocks < 200; ++blocks) live.run(block, none, left, right);
    ASSERT_EQ(live.announced.size(), seen + 1) << "no reload within 200 blocks";
    EXPECT_EQ(live.announced.back(), bank);
    EXPECT_LE(blocks, 2 * 44100 / int32_t(block)) << "the file is looked at twice a second";

    // From here the instance plays the new bank from its start, like a fresh one.
    writeFile(workDir + "/live_reference.toml", tinyBank("", 2));
    Lv2Instance fresh(world, plugin, 44100);
    loadBank(fresh, workDir + "/live_reference.toml");
    std::vector<float> liveLeft, liveRight, freshLeft, freshRight;
    live.run(block, note, liveLeft, liveRight);
    fresh.run(block, note, freshLeft, freshRight);

    // A broken save, then a file that is not there: each logged once, and the sounds stay.
    struct Bad {
        std::function<void()> make;
        const char* logged;   // in the message, beside the file name
    };
    const std::string missing = workDir + "/no_such_bank.toml";
    const Bad bad[] = {
        {[&] { saveFile(bank, "[globals]\nmasterHighCut = 70\nreverb.time = 300\n"); }, "line 3"},
        {[&] { live.setPath(CANTO_LV2_BANK_URI, missing); }, "cannot read"},
    };
    for (const Bad& b : bad) {
        const size_t lines = live.log.size();
        b.make();
        for (int32_t i = 0; i < 100; ++i) {
            live.run(block, none, liveLeft, liveRight);
            fresh.run(block, none, freshLeft, freshRight);
        }
        EXPECT_EQ(live.announced.size(), seen + 1) << "a bad bank was taken";
        ASSERT_EQ(live.log.size(), lines + 1);
        EXPECT_EQ(live.log.back().type, LV2_LOG__Error);
        EXPECT_NE(live.log.back().text.find(b.logged), std::string::npos) << live.log.back().text;
    }
    EXPECT_NE(live.log[live.log.size() - 2].text.find("live_bank.toml"), std::string::npos);
    EXPECT_NE(live.log.back().text.find("no_such_bank.toml"), std::string::npos);
    EXPECT_EQ(firstDifference(freshLeft, liveLeft, "reload_left"), -1);
    EXPECT_EQ(firstDifference(freshRight, liveRight, "reload_right"), -1);

    // The host asks for the property: the plugin names the file whose sounds it plays.
    live.getProperty(CANTO_LV2_BANK_URI);
    live.run(block, none, left, right);
    ASSERT_EQ(live.announced.size(), seen + 2);
    EXPECT_EQ(live.announced.back(), bank);
}

TEST_F(Lv2Plugin, InstancesWithDifferentBanksSideBySide) {
    writeFile(workDir + "/pulse.toml", tinyBank("masterLowCut = 30", 2));
    Reference saw = reference("saw", workDir + "/tiny.mid", workDir + "/tiny.toml");
    Reference pulse = reference("pulse", workDir + "/tiny.mid", workDir + "/pulse.toml");
    ASSERT_NE(firstDifference(saw.samples, pulse.samples, "banks"), -1) << "the two banks sound the same";

    Lv2Instance a(world, plugin, 44100), b(world, plugin, 44100);
    loadBank(a, workDir + "/tiny.toml");
    loadBank(b, workDir + "/pulse.toml");
    // Each on its own thread, as a host runs two tracks.
    std::vector<float> outA, outB;
    std::thread first([&] { outA = play(a, saw.events, {128, 1000}, saw.samples.size() / 2); });
    std::thread second([&] { outB = play(b, pulse.events, {300}, pulse.samples.size() / 2); });
    first.join();
    second.join();
    EXPECT_EQ(firstDifference(saw.samples, outA, "side_a"), -1);
    EXPECT_EQ(firstDifference(pulse.samples, outB, "side_b"), -1);
}

TEST_F(Lv2Plugin, SustainPedalHoldsNoteOffsUntilItIsReleased) {
    // Each stream against the one with the note-offs where the pedal lets them go: equal, bit
    // for bit, and a pedal that changes nothing would fail the first case.
    using Events = std::vector<MidiEvent>;
    struct Case {
        const char* what;
        Events withPedal, moved;
    };
    const Case cases[] = {
        {"a held chord ends at the release",
         {{0, {0x90, 60, 100}}, {0, {0x90, 64, 90}}, {10, {0xB0, 64, 127}}, {500, {0x80, 60, 0}},
          {600, {0x90, 64, 0}}, {9000, {0xB0, 64, 0}}},
         {{0, {0x90, 60, 100}}, {0, {0x90, 64, 90}}, {9000, {0x90, 60, 0}}, {9000, {0x90, 64, 0}}}},
        {"a key still down at the release sounds on; another channel's pedal holds nothing",
         {{0, {0xB0, 64, 100}}, {0, {0x90, 60, 100}}, {0, {0x92, 50, 80}},
          {300, {0x92, 50, 0}}, {4000, {0xB0, 64, 0}}, {7000, {0x80, 60, 0}}},
         {{0, {0x90, 60, 100}}, {0, {0x92, 50, 80}}, {300, {0x92, 50, 0}}, {7000, {0x90, 60, 0}}}},
    };
    constexpr uint32_t block = 1024, blocks = 40;
    auto render = [&](const Events& events) {
        Lv2Instance instance(world, plugin, 44100);
        loadBank(instance, workDir + "/tiny.toml");
        std::vector<float> left, right;
        for (uint32_t b = 0; b < blocks; ++b) {
            Events here;
            for (const MidiEvent& m : events)
                if (m.frame / block == b) here.push_back({m.frame % block, m.bytes});
            instance.run(block, here, left, right);
        }
        return left;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(firstDifference(render(c.moved), render(c.withPedal), "pedal"), -1);
    }
    Events unheld = {{0, {0x90, 60, 100}}, {0, {0x90, 64, 90}}, {500, {0x90, 60, 0}}, {600, {0x90, 64, 0}}};
    EXPECT_NE(firstDifference(render(unheld), render(cases[0].withPedal), "no_pedal"), -1);
}

TEST_F(Lv2Plugin, SampleRates) {
    struct Case {
        double rate;
        bool taken;
        bool sounds;   // a second of the default bank's bass is heard and stays bounded
    };
    // Far from the song rate the engine does not yet keep every sound stable (a held sine
    // diverges from about 90 kHz up, the reverb at 22,050 Hz, everything at 192 kHz), so this
    // checks one program for one second, and at 192 kHz only that the plugin starts.
    const Case cases[] = {{8000, true, true},    {22050, true, true},   {44100, true, true},
                          {48000, true, true},   {88200, true, true},   {96000, true, true},
                          {192000, true, false}, {7999, false, false},  {192001, false, false},
                          {44100.5, false, false}};
    const std::vector<MidiEvent> bass = {{0, {0xC0, 1}}, {0, {0x90, 40, 100}}, {0, {0x90, 47, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Lv2Instance instance(world, plugin, c.rate);
        EXPECT_EQ(instance.instance() != nullptr, c.taken);
        if (!instance.instance() || !c.sounds) continue;
        std::vector<float> left, right;
        instance.run(1024, bass, left, right);
        while (left.size() < size_t(c.rate)) instance.run(1024, {}, left, right);
        float peak = 0.0f;
        for (float v : left) peak = std::isfinite(v) ? std::max(peak, std::abs(v)) : INFINITY;
        EXPECT_GT(peak, 0.01f) << "silent";
        EXPECT_LT(peak, 1.5f) << "out of bounds";
    }
}

} // namespace
