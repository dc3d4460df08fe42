// canto-tool play: the live render callback against render (from any start, after seeks,
// loops and the end), the song's timeline, the keys and the command line's refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/patch_builder.h"
#include "tests/support/test_paths.h"
#include "tools/image_writer.h"
#include "tools/play_engine.h"
#include "tools/play_session.h"
#include "tools/play_terminal.h"
#include "tools/render.h"
#include "tools/seek_index.h"
#include "tools/song_time.h"

namespace {

constexpr uint32_t seed = 777;

// About two seconds of a noisy lead into reverb and delay, so the state at any point depends
// on everything before it (noise sequence, tails, voice allocation), with a tempo change.
struct FixtureChange {
    uint8_t highCut = 127;        // a sound: 127 bypasses the master high cut
    uint8_t lastNote = 72;        // an event
    uint32_t secondTempo = 400000;
    bool secondChannel = false;   // an event: a channel without notes takes some from tick 200
    uint8_t channelVolume = 100;  // a sound of the channel's strip
};

std::vector<uint8_t> fixtureImage(const FixtureChange& change = {}) {
    TestProgram lead;
    lead.params[vpOsc3] = 4;              // noise
    lead.params[vpOsc3 + 5] = 40;
    lead.params[vpEnv1 + 4] = 50;         // release
    lead.channel(cpAux1Send) = 70;
    lead.channel(cpChannelVolume) = change.channelVolume;
    lead.channel(cpAux2Send) = 50;
    ImageWriter::SongData song;
    song.tempos.push_back({0, 500000});
    song.tempos.push_back({128, change.secondTempo, 3, 4});
    std::array<uint8_t, globalsBlockBytes> globals = quietGlobals();
    globals[gpReverb] = 60;
    globals[gpReverb + 3] = 80;
    globals[gpMasterHighCut] = change.highCut;
    globals[gpDelay] = 100;
    globals[gpDelay + 1] = 70;
    song.globals.assign(globals.begin(), globals.end());
    song.patchMap = buildPatchMap({lead});
    for (uint32_t i = 0; i < 6; ++i) {
        uint8_t note = i == 5 ? change.lastNote : uint8_t(57 + 3 * i);
        song.channels[0].notes.push_back({i * 48, note, 110});
        song.channels[0].notes.push_back({i * 48 + 30, note, 0});
    }
    if (change.secondChannel) {
        song.channels[3].notes.push_back({200, 50, 100});
        song.channels[3].notes.push_back({260, 50, 0});
    }
    ImageWriter::WriteResult written = ImageWriter::writeSongImage(song);
    EXPECT_TRUE(written.error.empty()) << written.error;
    return written.image;
}

std::vector<float> renderFrom(const std::vector<uint8_t>& image, int64_t start, int64_t end) {
    RenderOptions options;
    options.seeded = true;
    options.seed = seed;
    options.startFrame = start;
    options.endFrame = end;
    return renderSong(image.data(), image.size(), options).frames;
}

// Drives the session as the output thread does, in passes of varying multiples of 8 frames.
// The song player is one per process: the references are rendered before a run starts.
struct SessionRun {
    std::vector<uint8_t> image;   // outlives the session, whose index thread reads it
    PlaySession session;
    int32_t pass = 0;

    explicit SessionRun(std::vector<uint8_t> bytes) : image(std::move(bytes)) {
        EXPECT_TRUE(session.engine.open(image.data(), true, seed));
        SongImage view{};
        EXPECT_TRUE(parseSongImage(image.data(), view));
        SongTimeline timeline{};
        timeline.build(view);
        session.songEndFrame = timeline.endFrame;
        session.reset();
    }
    ~SessionRun() { session.engine.close(); }

    std::vector<float> play(int64_t frames) {
        static constexpr int32_t passes[] = {928, 8, 1024, 16376, 136, 920};
        std::vector<float> out;
        while (frames > 0) {
            int32_t n = int32_t(std::min<int64_t>(frames, passes[pass++ % 6]));
            std::vector<float> block(size_t(2 * n));
            PlaySession::render(&session, block.data(), n);
            out.insert(out.end(), block.begin(), block.end());
            frames -= n;
        }
        return out;
    }
};

bool silent(const std::vector<float>& frames) {
    return std::all_of(frames.begin(), frames.end(), [](float x) { return x == 0.0f; });
}

float peak(const std::vector<float>& frames) {
    float p = 0.0f;
    for (float x : frames) p = std::max(p, std::fabs(x));
    return p;
}

int runTool(const std::string& args) {
    std::string command = binaryPath("tools/canto-tool") + " " + args + " > /dev/null 2>&1 < /dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(PlaySession, SeeksGiveTheRenderFromThere) {
    std::vector<uint8_t> image = fixtureImage();
    // Forward, back, to the very start, to an odd frame, and into the tail after the last event.
    const int64_t targets[] = {44100, 5000, 0, 33333, 81234, 12345};
    std::vector<std::vector<float>> expected;
    std::vector<float> whole = renderFrom(image, 0, 100000);
    for (int64_t target : targets) {
        expected.push_back(renderFrom(image, target, target + 9000));
        // render --start and --end: exactly that stretch of the render from the start
        ASSERT_TRUE(expected.back() == std::vector<float>(whole.begin() + 2 * target, whole.begin() + 2 * (target + 9000)));
    }
    for (bool indexed : {false, true}) {
        SessionRun run(image);
        if (indexed) {
            // From the index's snapshots (every interval frames), each unpacked, then rendered on.
            run.session.startIndex();
            for (int32_t wait = 0; wait < 10000 && run.session.index.scanned() < 81234 + 9000; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GE(run.session.index.scanned(), uint64_t(81234 + 9000));
        }
        run.play(7000);
        for (size_t i = 0; i < std::size(targets); ++i) {
            run.session.seek(uint64_t(targets[i]));
            EXPECT_TRUE(run.play(9000) == expected[i]) << "after a seek to frame " << targets[i] << (indexed ? " by the index" : "");
        }
    }
}

TEST(SeekIndex, PacksAndUnpacksAnyPatternOfZeros) {
    const std::vector<std::vector<uint32_t>> patterns = {
        {}, {0}, {7}, {0, 0, 0, 0}, {1, 2, 3}, {0, 5, 0, 0, 6}, {5, 0, 6, 0, 0, 0, 7, 0}, {0, 0, 9, 9, 0},
    };
    for (const auto& words : patterns) {
        std::vector<uint32_t> pack = packWords(words.data(), 4 * words.size());
        std::vector<uint32_t> back(words.size(), 0xDEADBEEFu);
        unpackWords(pack, back.data(), 4 * back.size());
        EXPECT_EQ(back, words);
    }
    std::vector<uint32_t> sparse(100000, 0);
    sparse[500] = 1;
    EXPECT_LT(packWords(sparse.data(), 4 * sparse.size()).size(), 10u);
}

TEST(PlaySession, LoopEndAndFinish) {
    std::vector<uint8_t> image = fixtureImage();
    {
        // Between marks: back to the loop's start exactly at its end, twice over.
        std::vector<float> expected = renderFrom(image, 25000, 30000);
        std::vector<float> loop = renderFrom(image, 20000, 30000);
        expected.insert(expected.end(), loop.begin(), loop.end());
        expected.insert(expected.end(), loop.begin(), loop.end());
        for (bool prepared : {false, true}) {   // the loop's start copied in, or found at its end
            SessionRun run(image);
            run.session.loopStart = 20000;
            run.session.loopEnd = 30000;
            if (prepared) run.session.loopState = run.session.prepare(20000);
            run.session.seek(25000);
            EXPECT_TRUE(run.play(5000 + 2 * 10000) == expected) << (prepared ? "prepared" : "found");
        }
    }
    {
        // --end: the render up to there, then silence, and the session has finished.
        std::vector<float> expected = renderFrom(image, 0, 15000);
        SessionRun run(image);
        run.session.endFrame = 15000;
        std::vector<float> heard = run.play(20000);
        EXPECT_TRUE(std::vector<float>(heard.begin(), heard.begin() + 30000) == expected);
        EXPECT_TRUE(silent(std::vector<float>(heard.begin() + 30000, heard.end())));
        EXPECT_TRUE(run.session.finished);
    }
    {
        // Without an end: as long as render's automatic length, then silence.
        std::vector<float> whole = renderFrom(image, 0, -1);
        SessionRun run(image);
        std::vector<float> heard = run.play(int64_t(whole.size() / 2) + 5000);
        EXPECT_TRUE(std::vector<float>(heard.begin(), heard.begin() + int64_t(whole.size())) == whole);
        EXPECT_TRUE(silent(std::vector<float>(heard.begin() + int64_t(whole.size()), heard.end())));
        EXPECT_TRUE(run.session.finished);
    }
}

TEST(PlaySession, LiveInputPlaysOnTheSongsPrograms) {
    std::vector<uint8_t> image = fixtureImage();
    uint64_t length = renderFrom(image, 0, -1).size() / 2;
    SessionRun run(image);
    run.session.endless = true;
    run.session.seek(length);   // past the song's end
    ASSERT_LT(peak(run.play(4410)), silenceLevel);
    // Channel 2 takes program 0 (no program change yet) and plays a note.
    ASSERT_TRUE(run.session.midi.push(0x91, 64, 100, 0));
    EXPECT_GT(peak(run.play(4410)), 0.01f);
    EXPECT_EQ(run.session.midiEvents.load(), 1u);
    EXPECT_EQ(run.session.voices[1].load(), 1);
    EXPECT_FALSE(run.session.finished);

    MidiQueue queue;
    uint8_t message[3];
    int64_t arrival;
    for (uint32_t i = 0; i < MidiQueue::capacity; ++i) ASSERT_TRUE(queue.push(0x90, uint8_t(i & 0x7F), 1, i));
    EXPECT_FALSE(queue.push(0x90, 1, 1, 0));   // full: dropped
    ASSERT_TRUE(queue.pop(message, arrival));
    EXPECT_EQ(arrival, 0);
    ASSERT_TRUE(queue.push(0x80, 2, 0, 99));
}

TEST(PlaySession, ReloadSwapsSoundsOrJoinsTheNewSong) {
    std::vector<uint8_t> image = fixtureImage();
    // New sounds (the master's, or a channel strip's); a new last note (at about frame 37,000),
    // a new tempo from tick 128 (frame 22,050) or a channel that had no notes taking some, from
    // a snapshot before them; a new note and new sounds, from the start.
    struct Case { FixtureChange change; bool sameEvents, fromSnapshot; };
    const Case cases[] = {{{60, 72, 400000, false}, true, false},
                          {{127, 72, 400000, false, 60}, true, false},
                          {{127, 74, 400000, false}, false, true},
                          {{127, 72, 300000, false}, false, true},
                          {{127, 72, 400000, true}, false, true},
                          {{60, 74, 400000, false}, false, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> changed = fixtureImage(c.change);
        SongImage view{}, changedView{};
        ASSERT_TRUE(parseSongImage(image.data(), view));
        ASSERT_TRUE(parseSongImage(changed.data(), changedView));
        SongTimeline timeline{};
        timeline.build(changedView);
        EXPECT_EQ(sameEvents(view, changedView), c.sameEvents);

        std::vector<float> old = renderFrom(image, 0, 40000);
        std::vector<float> fresh = renderFrom(changed, 31000, 40000);
        std::vector<float> fromStart = renderFrom(changed, 0, 10000);
        SessionRun run(image);
        run.session.index.interval = 4410;
        run.session.startIndex();   // new events are taken from its snapshots where they can be
        for (int32_t wait = 0; wait < 10000 && run.session.index.scanned() < 30000; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<float> before = run.play(30000);
        EXPECT_TRUE(before == std::vector<float>(old.begin(), old.begin() + 60000));
        Reload reload = run.session.prepareReload({changed.data(), changed.size(), changedView, timeline.endFrame},
                                                  {run.image.data(), run.image.size(), view, 0});
        EXPECT_EQ(reload.soundsOnly, c.sameEvents);
        EXPECT_EQ(reload.fromSnapshot, c.fromSnapshot);
        run.play(1000);   // the old song plays on while the new one is prepared
        run.session.applyReload(reload);
        EXPECT_EQ(run.session.engine.frame(), 31000u);
        std::vector<float> after = run.play(9000);
        EXPECT_FALSE(after == std::vector<float>(old.begin() + 62000, old.end())) << "the change is heard, case " << (&c - cases);
        // New events: the new song from this frame exactly. New sounds: on the playing voices.
        EXPECT_EQ(after == fresh, !c.sameEvents);
        run.session.seek(0);
        EXPECT_TRUE(run.play(10000) == fromStart) << "from the start it is the new song";
    }
}

TEST(PlayTimeline, EndFrameIsWhereThePlayerTakesTheLastEvent) {
    std::vector<uint8_t> image = fixtureImage();
    SongImage view{};
    ASSERT_TRUE(parseSongImage(image.data(), view));
    SongTimeline timeline{};
    timeline.build(view);
    PlayEngine engine{};
    ASSERT_TRUE(engine.open(image.data(), true, seed));
    // Frame by frame: each tick runs where the timeline puts its song time (within the tick
    // the frame count rounds down into).
    float frame[2];
    uint32_t lastTime = 0;
    int32_t ticksSeen = 0;
    while (engine.songPlaying()) {
        engine.render(frame, 1);
        if (engine.songTime() != lastTime) {
            lastTime = engine.songTime();
            ++ticksSeen;
            EXPECT_LE(timeline.ticksAt(engine.frame()), lastTime) << "frame " << engine.frame();
            EXPECT_GE(timeline.ticksAt(engine.frame()) + 1, lastTime) << "frame " << engine.frame();
        }
    }
    EXPECT_GT(ticksSeen, 10);
    EXPECT_EQ(engine.frame(), timeline.endFrame);
    EXPECT_EQ(timeline.ticksAt(22049), 127u);   // 128 ticks at 500,000 us per beat: 22,050 frames
    EXPECT_EQ(timeline.ticksAt(22050), 128u);
    EXPECT_EQ(timeline.ticksAt(22050 + 1379), 138u);   // then 137.8 frames per tick
    engine.close();

    // 32 ticks per beat: one bar of 4/4, then 3/4 (bars of 96 ticks).
    struct Case { uint32_t ticks; int32_t bar, beat; };
    const Case cases[] = {{0, 1, 1}, {127, 1, 4}, {128, 2, 1}, {160, 2, 2}, {223, 2, 3}, {224, 3, 1}, {511, 5, 3}};
    ImageWriter::SongData song;
    song.tempos.push_back({0, 500000, 4, 4});
    song.tempos.push_back({128, 500000, 3, 4});
    song.channels[0].notes.push_back({0, 60, 100});
    song.channels[0].notes.push_back({600, 60, 0});
    song.timeDivision = 32;
    song.patchMap = buildPatchMap({TestProgram()});
    std::array<uint8_t, globalsBlockBytes> globals = quietGlobals();
    song.globals.assign(globals.begin(), globals.end());
    std::vector<uint8_t> meterImage = ImageWriter::writeSongImage(song).image;
    ASSERT_TRUE(parseSongImage(meterImage.data(), view));
    for (const Case& c : cases) {
        int32_t bar = 0, beat = 0;
        barBeatAt(view, c.ticks, bar, beat);
        EXPECT_EQ(bar, c.bar) << "tick " << c.ticks;
        EXPECT_EQ(beat, c.beat) << "tick " << c.ticks;
    }
}

TEST(PlayKeys, DecoderChannelsAndTimes) {
    struct KeyCase { std::string bytes; std::vector<Key> keys; };
    const KeyCase keyCases[] = {
        {" ", {Key::space}},
        {"\x1b[D\x1b[C\x1b[A\x1b[B", {Key::left, Key::right, Key::up, Key::down}},
        {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {Key::home, Key::home, Key::home, Key::home}},
        {"\x1b[5~q", {Key::other, Key::character}},
        {"\x1b[", {}},   // an incomplete sequence waits for the rest
    };
    for (const KeyCase& c : keyCases) {
        KeyDecoder decoder;
        decoder.feed(c.bytes.data(), int32_t(c.bytes.size()));
        std::vector<Key> got;
        KeyPress press;
        while (decoder.next(press)) got.push_back(press.key);
        EXPECT_EQ(got, c.keys) << "bytes of length " << c.bytes.size();
    }
    KeyDecoder split;   // an arrow arriving in two reads
    KeyPress press;
    split.feed("\x1b", 1);
    EXPECT_FALSE(split.next(press));
    split.feed("[C", 2);
    ASSERT_TRUE(split.next(press));
    EXPECT_EQ(press.key, Key::right);

    const std::string keys = "1234567890!@#$%^";
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(channelForKey(keys[i]), int32_t(i) + 1) << keys[i];
    for (char c : {'a', 'q', '&', ' ', '\0'}) EXPECT_EQ(channelForKey(c), 0) << int(c);

    struct TimeCase { const char* text; bool ok; uint64_t frames; };
    const TimeCase times[] = {
        {"0", true, 0}, {"1.5", true, 66150}, {"1:15.5", true, 3329550}, {"0:59.99", true, 2645559},
        {"1:60", false, 0}, {"-1", false, 0}, {"abc", false, 0}, {"1:", false, 0}, {":5", false, 0},
        {"nan", false, 0}, {"inf", false, 0}, {"1.5:10", false, 0}, {"86401", false, 0},
    };
    for (const TimeCase& c : times) {
        uint64_t frames = 12345;
        EXPECT_EQ(parseSongTime(c.text, frames), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(frames, c.frames) << c.text;
        }
    }
}

TEST(PlayTool, RefusesBadInput) {
    std::vector<uint8_t> image = fixtureImage();
    std::string imagePath = binaryPath("play_tool_fixture.img");
    FILE* f = std::fopen(imagePath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    std::string wav = binaryPath("play_tool_out.wav");
    // None of these reaches the sound device.
    struct Case { std::string args; int code; };
    const Case cases[] = {
        {"play", 2},
        {"play " + imagePath + " --latency 5", 2},
        {"play " + imagePath + " --start 1:99", 2},
        {"play " + imagePath + " --start 2 --end 1", 2},
        {"play " + binaryPath("no_such_song.img"), 1},
        {"play " + binaryPath("no_such_song.img") + " " + binaryPath("no_such_song.mid"), 1},
        {"play " + binaryPath("no_such_song.img") + " " + binaryPath("no_such_song.mid") + " --shuffle", 1},
        {"play " + sourcePath("data/song.mid"), 1},
        {"play " + sourcePath("data/song.mid") + " --bank " + binaryPath("no_such_bank.toml"), 1},
        {"render " + imagePath + " -o " + wav + " --start 1 --end 0.5", 2},
        {"render " + imagePath + " -o " + wav + " --end 1 --seconds 1", 2},
        {"render " + imagePath + " -o " + wav + " --start x", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(runTool(c.args), c.code) << c.args;
}
