// Live input on the General MIDI set: the set's programs come into slots of the live image as
// they are selected, channel 10's keys play the kit, and the sources that move take channels
// live input leaves free. Played live, a General MIDI file sounds as import --gm compiles it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "player/song_image.h"
#include "tests/support/midi_file.h"
#include "tools/bank.h"
#include "tools/gm_live.h"
#include "tools/gm_map.h"
#include "tools/midi_import.h"
#include "tools/play_engine.h"

namespace {

using namespace TestMidi;

struct Message {
    uint32_t tick;
    uint8_t bytes[3];
};

// What the live image's slot holds now, as the engine reads it through the patch map.
std::vector<uint8_t> slotBytes(const std::vector<uint8_t>& image, int32_t slot, size_t length) {
    SongImage view{};
    EXPECT_TRUE(parseSongImage(image.data(), view));
    uint32_t offset;
    std::memcpy(&offset, view.patchMap + 4 * slot, 4);
    return std::vector<uint8_t>(view.patchMap + offset, view.patchMap + offset + length);
}

std::vector<uint8_t> setProgram(int32_t number) {
    std::vector<uint8_t> bytes;
    for (const BankProgram& p : generalMidiSet().sounds.programs)
        if (p.number == number) appendProgram(bytes, p);
    return bytes;
}

std::vector<uint8_t> translated(GeneralMidiLive& live, std::initializer_list<uint8_t> message) {
    std::vector<uint8_t> in(message), out(GeneralMidiLive::maxCommandBytes);
    in.resize(3, 0);
    out.resize(size_t(live.translate(in.data(), out.data())));
    return out;
}

// The commands that set channel c up: program slot, then controllers 1..7 with volume 127.
std::vector<uint8_t> setup(int32_t c, int32_t slot, uint8_t volume = 127) {
    std::vector<uint8_t> out{uint8_t(0xC0 | c), uint8_t(slot)};
    for (uint8_t n = 1; n <= 7; ++n) out.insert(out.end(), {uint8_t(0xB0 | c), n, uint8_t(n == 7 ? volume : 0)});
    return out;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Messages at 100 frames a tick (441 ticks per beat, a beat a second): the live engine, fed them
// at their frames, renders the bits that the song import --gm makes of them renders. Three
// programs (with channel 2's changed while its note sounds, and panned) and kit program 0 on
// channel 10, where import puts it too.
TEST(GeneralMidiLive, PlaysAFileAsImportWithTheSetCompilesIt) {
    const std::vector<Message> messages = {
        {0, {0xC0, 24, 0}},  {0, {0xB0, 7, 100}}, {0, {0xC1, 33, 0}},  {0, {0xB1, 10, 30}},  {0, {0x90, 60, 100}},
        {0, {0x91, 40, 90}},
        {0, {0x99, 36, 110}}, {7, {0x99, 36, 0}}, {9, {0xC1, 81, 0}},  {12, {0x99, 35, 80}}, {15, {0x90, 60, 0}},
        {18, {0x91, 40, 0}}, {19, {0x99, 35, 0}}, {20, {0x90, 67, 120}}, {30, {0x90, 67, 0}},
    };
    Bytes events = tempoAt(0, 1000000);
    uint32_t at = 0;
    for (const Message& m : messages) {
        events = cat({events, vlq(m.tick - at), Bytes(m.bytes, m.bytes + ((m.bytes[0] & 0xF0) == 0xC0 ? 2 : 3))});
        at = m.tick;
    }
    const Bytes midi = cat({header(0, 1, 441), chunk("MTrk", cat({events, endOfTrack}))});
    ProgramMap map;
    ImportReport report;
    const std::vector<uint8_t> imported = importSong(midi.data(), midi.size(), generalMidiSetup(map), report);
    ASSERT_FALSE(imported.empty());

    constexpr int32_t frames = 4410;
    PlayEngine reference;
    ASSERT_TRUE(reference.open(imported.data(), true, 1));
    std::vector<float> expected(2 * frames), got(2 * frames);
    reference.render(expected.data(), frames);

    GeneralMidiLive live;
    std::vector<uint8_t> image = live.image();
    live.attach(image.data());
    PlayEngine engine;
    ASSERT_TRUE(engine.open(image.data(), true, 1));
    int32_t done = 0;
    for (size_t i = 0; i < messages.size();) {
        const int32_t frame = int32_t(messages[i].tick) * 100;
        engine.render(got.data() + 2 * done, frame - done);
        done = frame;
        std::vector<uint8_t> stream;
        for (; i < messages.size() && int32_t(messages[i].tick) * 100 == frame; ++i) {
            const uint8_t* m = messages[i].bytes;
            stream = stream + translated(live, {m[0], m[1], m[2]});
        }
        stream.push_back(0xFD);
        engine.processCommands(stream.data());
    }
    engine.render(got.data() + 2 * done, frames - done);

    float peak = 0.0f;
    for (float x : expected) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.05f);
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), sizeof(float) * got.size()), 0);
}

// Where each source goes, as the commands say: the first kit program on channel 10, the rest
// and channel 16 on the highest channels not used yet; a channel taken back by its own MIDI
// channel ends the notes lent on it; the kit's notes and controllers follow their programs.
TEST(GeneralMidiLive, PutsTheKitAndChannelSixteenOnChannelsLiveInputLeavesFree) {
    GeneralMidiLive live;
    std::vector<uint8_t> image = live.image();
    live.attach(image.data());
    const int32_t kick = GeneralMidiLive::kitSource + 0, snare = GeneralMidiLive::kitSource + 1;

    // The snare (key 38) first, on channel 10.
    EXPECT_EQ(translated(live, {0x99, 38, 100}), (setup(9, 1) + std::vector<uint8_t>{0x99, 60, 100}));
    EXPECT_EQ(live.slotProgram(1), kitBase + 1);
    EXPECT_EQ(translated(live, {0x99, 36, 100}), (setup(14, 2) + std::vector<uint8_t>{0x9E, 48, 100}));   // kick
    EXPECT_EQ(live.channelOf(kick), 14);
    // MIDI channel 15 takes its channel back: the kick's notes end, its next ones go elsewhere.
    EXPECT_EQ(translated(live, {0x9E, 64, 90}),
              (std::vector<uint8_t>{0xBE, 123, 0} + setup(14, 0) + std::vector<uint8_t>{0x9E, 64, 90}));
    EXPECT_EQ(live.channelOf(kick), -1);
    EXPECT_EQ(translated(live, {0x99, 36, 0}), (std::vector<uint8_t>{}));   // ended already
    EXPECT_EQ(translated(live, {0x99, 36, 100}), (setup(13, 2) + std::vector<uint8_t>{0x9D, 48, 100}));
    EXPECT_EQ(translated(live, {0x89, 36, 64}), (std::vector<uint8_t>{0x9D, 48, 0}));
    // Channel 16 plays on one of its own, program changes in slots.
    EXPECT_EQ(translated(live, {0xCF, 5}), (std::vector<uint8_t>{}));   // not playing yet
    EXPECT_EQ(translated(live, {0x9F, 60, 100}), (setup(12, 3) + std::vector<uint8_t>{0x9C, 60, 100}));
    EXPECT_EQ(live.slotProgram(3), 5);
    EXPECT_EQ(translated(live, {0xCF, 6}), (std::vector<uint8_t>{0xCC, 4}));
    EXPECT_EQ(live.slotProgram(4), 6);
    // Channel 10's controllers reach every kit program's channel; pressure and bend nothing.
    EXPECT_EQ(translated(live, {0xB9, 7, 50}), (std::vector<uint8_t>{0xBD, 7, 50, 0xB9, 7, 50}));
    EXPECT_EQ(live.channelOf(snare), 9);
    EXPECT_EQ(translated(live, {0xE0, 0, 64}), (std::vector<uint8_t>{}));
    EXPECT_EQ(translated(live, {0xD1, 40}), (std::vector<uint8_t>{}));
    // A key the kit lacks plays nothing; a later kit program sets up with channel 10's volume.
    EXPECT_EQ(translated(live, {0x99, 20, 100}), (std::vector<uint8_t>{}));
    EXPECT_EQ(translated(live, {0x99, 42, 100}), (setup(11, 5, 50) + std::vector<uint8_t>{0x9B, 60, 100}));

    // After the engine is set up again from the image, every channel in use gets its own again.
    std::vector<uint8_t> again(GeneralMidiLive::maxRestoreBytes);
    again.resize(size_t(live.restore(again.data())));
    EXPECT_EQ(again, setup(9, 1, 50) + setup(11, 5, 50) + setup(12, 4) + setup(13, 2, 50) + setup(14, 0));
}

// 128 slots for 134 programs: a program change takes the slot selected longest ago that no
// channel selects, and what the engine reads there is the set's program, while the programs
// that channels select (channel 2's, the kit's) and slot 0's stay where they are.
TEST(GeneralMidiLive, TakesSlotsAgainThatNoChannelSelects) {
    GeneralMidiLive live;
    std::vector<uint8_t> image = live.image();
    live.attach(image.data());
    // Slot 0 keeps program 0, which an engine set up from the image reads on every channel.
    std::vector<std::pair<int32_t, int32_t>> kept = {{0, 0}};   // slot, program
    ASSERT_EQ(translated(live, {0xC1, 5}), setup(1, 1));   // channel 2 claimed with program 5
    kept.push_back({1, 5});
    for (uint8_t key : {36, 38, 42, 41, 49, 27}) {   // one key of each kit program
        std::vector<uint8_t> out = translated(live, {0x99, key, 100});
        ASSERT_GE(out.size(), 2u);
        kept.push_back({out[1], generalMidiSet().map.drums[key].program});
    }
    for (int32_t round = 0; round < 3; ++round) {
        for (uint8_t program = 0; program < 128; ++program) {
            std::vector<uint8_t> out = translated(live, {0xC0, program});
            ASSERT_GE(out.size(), 2u);
            ASSERT_EQ(out[0], 0xC0);
            const int32_t slot = out[1];
            const std::vector<uint8_t> bytes = setProgram(program);
            ASSERT_EQ(live.slotProgram(slot), program);
            ASSERT_EQ(slotBytes(image, slot, bytes.size()), bytes) << "program " << int(program);
            for (auto [at, held] : kept) {
                ASSERT_EQ(live.slotProgram(at), held) << "a selected slot was taken";
                ASSERT_EQ(slotBytes(image, at, setProgram(held).size()), setProgram(held));
            }
        }
    }
    // A pan selects a copy of the channel's program with that panning byte, the same copy again.
    std::vector<uint8_t> out = translated(live, {0xB1, 10, 20});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 0xC1);
    std::vector<uint8_t> panned = setProgram(5);
    panned[0] = 20;
    EXPECT_EQ(live.slotProgram(out[1]), 5);
    EXPECT_EQ(live.slotPan(out[1]), 20);
    EXPECT_EQ(slotBytes(image, out[1], panned.size()), panned);
    EXPECT_EQ(translated(live, {0xB1, 10, 20}), out);
}

// Whatever a MIDI client sends: every translation is well-formed commands within the bound,
// none of them for the speech voice's channel, and each program change selects a slot that
// holds a program of the set.
TEST(GeneralMidiLive, TurnsAnyMessagesIntoCommandsWithinTheBound) {
    GeneralMidiLive live;
    std::vector<uint8_t> image = live.image();
    live.attach(image.data());
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    };
    std::vector<uint8_t> out(GeneralMidiLive::maxCommandBytes + 16, 0xEE);
    for (int32_t i = 0; i < 200000; ++i) {
        uint8_t message[3] = {uint8_t(0x80 | next()), next(), next()};
        if (i % 3 == 0) message[0] = uint8_t((message[0] & 0xF0) | 0x09);   // plenty of drums
        const int32_t length = live.translate(message, out.data());
        ASSERT_LE(length, GeneralMidiLive::maxCommandBytes);
        ASSERT_EQ(out[size_t(GeneralMidiLive::maxCommandBytes)], 0xEE);
        for (int32_t at = 0; at < length;) {
            const uint8_t status = out[size_t(at)];
            ASSERT_TRUE(status == 0x90 + (status & 0x0F) || status == 0xB0 + (status & 0x0F) ||
                        status == 0xC0 + (status & 0x0F)) << int(status);
            ASSERT_NE(status & 0x0F, 15) << "the speech voice's channel";
            const int32_t bytes = (status & 0xF0) == 0xC0 ? 2 : 3;
            ASSERT_LE(at + bytes, length);
            for (int32_t k = 1; k < bytes; ++k) ASSERT_LT(out[size_t(at + k)], 0x80);
            if ((status & 0xF0) == 0xC0) {
                ASSERT_GE(live.slotProgram(out[size_t(at + 1)]), 0);
            }
            at += bytes;
        }
    }
}
