// Speech synthesizer: text parsing and timing, transitions, controllers, the formant voice's
// numeric building blocks and the spectrum of rendered vowels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "player/song_player.h"
#include "speech/speech_synth.h"
#include "synth/modules/dsp.h"
#include "tests/support/test_paths.h"

namespace {

SpeechSynth::State speech;   // zeroed static storage, as in an engine

// Lyric table with the given texts in entries 0, 1, ...; the rest stay empty.
struct Lyrics {
    const char* entries[256] = {};
};

void start(std::vector<const char*> texts) {
    static Lyrics lyrics;
    lyrics = Lyrics{};
    for (size_t i = 0; i < texts.size(); ++i) lyrics.entries[i] = texts[i];
    speech.setSampleRate(44100);
    speech.init();
    speech.setLyricTable(lyrics.entries);
}

// One phoneme step as the sequencer played it: its row and how many control frames it lasted.
struct Step {
    int32_t row;
    int32_t frames;
    bool operator==(const Step&) const = default;
};
constexpr int32_t waitOn = -1;    // pseudo rows marking a wait that stopped the text
constexpr int32_t waitOff = -2;

std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.row << "," << s.frames << "}";
}

// Ticks until `count` steps have completed or the text waits (a wait ends the list).
std::vector<Step> play(size_t count) {
    std::vector<Step> steps;
    uint32_t seen = speech.stepsStarted;
    for (int32_t i = 0; i < 100000; ++i) {
        speech.tick();
        const auto& st = speech;
        if (st.waitNoteOn || st.waitNoteOff) {
            steps.push_back({st.waitNoteOn ? waitOn : waitOff, 0});
            break;
        }
        if (st.stepsStarted != seen) {
            seen = st.stepsStarted;
            if (steps.size() == count) break;
            steps.push_back({st.curRow, 0});
        }
        steps.back().frames += 1;
    }
    return steps;
}

// Frequency (Hz) of the strongest local maximum of |X(f)| in [lo, hi], looking only at every
// `stride`-th bin (the harmonics of a pulse train that fits the window exactly).
double strongestPeak(const std::vector<float>& x, double lo, double hi, size_t stride) {
    const double n = static_cast<double>(x.size());
    auto magnitude = [&](size_t k) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double a = 2.0 * M_PI * static_cast<double>(k * i % x.size()) / n;
            re += static_cast<double>(x[i]) * std::cos(a);
            im -= static_cast<double>(x[i]) * std::sin(a);
        }
        return std::hypot(re, im);
    };
    const size_t first = static_cast<size_t>(lo * n / 44100.0) / stride * stride;
    const size_t last = static_cast<size_t>(hi * n / 44100.0) / stride * stride;
    double best = 0.0, bestFrequency = 0.0;
    double before = magnitude(first - stride), here = magnitude(first);
    for (size_t k = first; k <= last; k += stride) {
        const double after = magnitude(k + stride);
        if (here > before && here >= after && here > best) {
            best = here;
            bestFrequency = static_cast<double>(k) * 44100.0 / n;
        }
        before = here;
        here = after;
    }
    return bestFrequency;
}

} // namespace

TEST(SpeechVoice, ResonatorEmphasisAndLevelValues) {
    speech.setSampleRate(44100);
    speech.init();
    float k[3];
    speech.setResonator(k, 270.0f, 100.0f, 1.0f);
    EXPECT_NEAR(k[0], 0.0015196f, 1.2e-7f);   // 1 - k1 - k2 cancels: good to one ulp of k1
    EXPECT_NEAR(k[1], 1.98433f, 5e-6f);
    EXPECT_NEAR(k[2], -0.98585f, 5e-6f);

    const float* e = speech.emphasis;
    EXPECT_NEAR(e[0], 3.5477f, 5e-5f);
    EXPECT_NEAR(e[1], -0.20827f, 5e-6f);
    EXPECT_NEAR(e[2], -0.56558f, 5e-6f);

    EXPECT_EQ(SpeechSynth::levelToGain(70.0f), 1.0f);
    EXPECT_EQ(SpeechSynth::levelToGain(64.0f), 0.5f);
    EXPECT_NEAR(SpeechSynth::levelToGain(-16.0f), 0.0000484f, 5e-8f);
}

TEST(SpeechVoice, NoiseFromSeedZero) {
    SpeechSynth::NoiseGenerator noise{0, 0.0f};
    EXPECT_NEAR(noise.next(), -0.14434f, 5e-6f);
    EXPECT_NEAR(noise.next(), -0.050765f, 5e-7f);
    EXPECT_NEAR(noise.next(), 0.19054f, 5e-6f);
}

TEST(SpeechTable, DecodedTellingRowsAreExact) {
    struct Row {
        int32_t index;
        float values[SpeechSynth::phonemeColumns];
    };
    const Row rows[] = {
        {4, {790, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 63, 43, 36, -16, -1, 15, 2}},
        {17, {250, 60, 2320, 90, 3200, 150, 270, 62, 0, 0, -19, 64, 47, 50, 45, -16, -1, 7, 2}},
        {36, {480, 40, 1000, 170, 2200, 120, 360, 62, 0, 0, -19, 40, 44, 47, -16, 56, -1, 8, 11}},
        {54, {400, 200, 1720, 90, 2620, 220, 270, 0, 32, 60, -19, -16, 42, 42, 54, 50, 45, 12, 18}},
        {20, {400, 60, 1420, 90, 2560, 150, 270, 0, 32, 54, 51, -16, 14, 14, -16, -16, 45, 12, 18}},
        {47, {190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, -16, -1, 8, 23}},
        {48, {190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, 38, 63, 57, 52, -16, -1, 1, 29}},
        {49, {190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, 38, 52, 47, 42, -16, -1, 2, 23}},
        {51, {280, 60, 1420, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 54, 50, 47, 40, -1, 0, 30}},
        {50, {490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 6, 29}},
        {18, {490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 5, 31}},
    };
    speech.init();
    const auto& st = speech;
    for (const auto& r : rows)
        for (int32_t c = 0; c < SpeechSynth::phonemeColumns; ++c)
            EXPECT_EQ(st.phonemes[r.index][c], r.values[c]) << "row " << r.index << " column " << c;

    // Every row is usable as a transition partner, and only the nasals move fN.
    for (int32_t r = 0; r < SpeechSynth::phonemeRows; ++r) {
        EXPECT_GE(st.phonemes[r][SpeechSynth::column::rank], 1.0f) << "row " << r;
        const bool nasal = r == 36 || r == 37 || r == 38;
        if (!nasal) {
            EXPECT_EQ(st.phonemes[r][SpeechSynth::column::fN], 270.0f) << "row " << r;
        }
    }
    EXPECT_EQ(st.phonemes[37][SpeechSynth::column::fN], 450.0f);
    EXPECT_EQ(st.phonemes[38][SpeechSynth::column::fN], 360.0f);
}

TEST(SpeechText, StepsAndTiming) {
    struct Case {
        const char* text;
        std::vector<Step> expected;
    };
    const Case cases[] = {
        {"aa!", {{4, 45}, {waitOn, 0}}},
        {"2aa_", {{4, 90}, {waitOff, 0}}},
        {"p!", {{47, 24}, {48, 3}, {49, 6}, {waitOn, 0}}},
        {"SH!", {{55, 36}, {waitOn, 0}}},
        {"sH!", {{55, 36}, {waitOn, 0}}},
        {"x!", {{18, 15}, {waitOn, 0}}},
        // "sh" beats "s" then "h"; "s" alone still matches after it.
        {"shs!", {{55, 36}, {54, 36}, {waitOn, 0}}},
        // Digits before "!" make it a pause character (here twice as long), not a wait.
        {"m2!", {{36, 24}, {18, 30}, {36, 22}}},
        // Trailing digits: one pause (3 x 5 units), then the text restarts; the first unit
        // after the restart lasts one frame, so "m" is 1 + 7 x 3 frames long there.
        {"m3", {{36, 24}, {18, 45}, {36, 22}, {18, 45}}},
        // An empty text keeps the pause sounding, restarting every 1 + 4 x 3 frames.
        {"", {{18, 13}, {18, 13}}},
        // A lone unmatched character is a pause, repeated forever.
        {".", {{18, 15}, {18, 13}, {18, 13}}},
    };
    for (const auto& c : cases) {
        start({c.text});
        EXPECT_EQ(play(c.expected.size()), c.expected) << "text \"" << c.text << "\"";
    }
}

// Every token name, read from the text, plays its rows in order.
TEST(SpeechText, EveryTokenPlaysItsRows) {
    const std::string listing =
        "sil: 50; ng: 38; th: 57; sh: 55; dh: 12, 51, 13; zh: 67, 51, 67; ch: 9, 10; ih: 25; "
        "eh: 16; ae: 1; ah: 60; oh: 39; uh: 42; ax: 0; iy: 17; er: 19; aa: 4; ao: 5; uw: 61; "
        "ey: 2, 25; ay: 28, 25; oy: 41, 25; aw: 45, 46; ow: 40, 46; ia: 26, 27; ea: 3, 27; "
        "ua: 43, 27; ll: 35; wh: 63; ix: 0; el: 34; rx: 53; h: 24; p: 47, 48, 49; "
        "t: 56, 58, 59; k: 31, 32, 33; b: 6, 7, 8; d: 11, 14, 15; g: 21, 22, 23; m: 36; n: 37; "
        "f: 20; s: 54; v: 62, 51, 62; z: 66, 51, 68; l: 34; r: 52; w: 63; q: 51; y: 65; "
        "j: 29, 30, 51, 30";
    int32_t tokens = 0;
    for (size_t at = 0; at < listing.size();) {
        const size_t end = std::min(listing.find(';', at), listing.size());
        const std::string entry = listing.substr(at, end - at);
        at = end + 2;
        const size_t colon = entry.find(':');
        const std::string text = entry.substr(0, colon) + "!";
        std::vector<int32_t> expected;
        for (size_t i = colon + 1; i < entry.size();) {
            size_t used = 0;
            expected.push_back(std::stoi(entry.substr(i), &used));
            i += used + 1;
        }
        start({text.c_str()});
        std::vector<int32_t> rows;
        for (const Step& step : play(5)) rows.push_back(step.row);
        expected.push_back(waitOn);
        EXPECT_EQ(rows, expected) << "text \"" << text << "\"";
        ++tokens;
    }
    EXPECT_EQ(tokens, 51);
}

TEST(SpeechText, WaitsReleaseOnlyOnTheirNoteEvent) {
    start({"a!b_aa"});
    EXPECT_EQ(play(3), (std::vector<Step>{{18, 15}, {waitOn, 0}}));   // "a" alone is a pause
    const SpeechSynth::ParameterFrame held = speech.target;
    speech.noteOff();   // the wrong event: still waiting, the target stays
    for (int32_t i = 0; i < 10; ++i) speech.tick();
    EXPECT_EQ(speech.waitNoteOn, 1);
    EXPECT_EQ(0, std::memcmp(&held, &speech.target, sizeof held));

    speech.noteOn();
    EXPECT_EQ(play(4), (std::vector<Step>{{6, 18}, {7, 3}, {8, 6}, {waitOff, 0}}));
    speech.noteOn();
    speech.tick();
    EXPECT_EQ(speech.waitNoteOff, 1);
    speech.noteOff();
    EXPECT_EQ(play(1), (std::vector<Step>{{4, 45}}));

    // A text starting with "!" waits at once; after the restart it plays the pause first.
    start({"!"});
    EXPECT_EQ(play(1), (std::vector<Step>{{waitOn, 0}}));
    speech.noteOn();
    EXPECT_EQ(play(2), (std::vector<Step>{{18, 13}, {waitOn, 0}}));
}

// In the "p" token the burst and its release glide from the step before (ranks 23, 29, 23
// differ by 6); the closure after a vowel (rank 2) starts at once.
TEST(SpeechText, TransitionShapeAndRankGate) {
    start({"aap!"});
    const auto& st = speech;
    while (st.curRow != 47) speech.tick();
    const SpeechSynth::ParameterFrame closureFirst = st.target;
    SpeechSynth::ParameterFrame closureLast{};
    while (st.curRow == 47) {
        closureLast = st.target;
        speech.tick();
    }
    // The closure held its own values from its first frame on: no glide from "aa".
    EXPECT_EQ(0, std::memcmp(&closureFirst, &closureLast, sizeof closureLast));

    // Formant 2's k0 carries gain2 interpolated with t = p^(prevRank / curRank).
    auto expectedK0 = [&](int32_t prevRow, int32_t row, float p) {
        const float exponent = st.phonemes[prevRow][SpeechSynth::column::rank] /
                               st.phonemes[row][SpeechSynth::column::rank];
        const float t = p > 0.0f ? powerOf(p, exponent) : 0.0f;
        const float a = st.phonemes[row][SpeechSynth::column::gain2];
        const float b = st.phonemes[prevRow][SpeechSynth::column::gain2];
        float k[3];
        speech.setResonator(k, 760.0f, 90.0f, SpeechSynth::levelToGain(a + (b - a) * t));
        return k[0];
    };
    EXPECT_EQ(st.curRow, 48);
    EXPECT_EQ(st.target.value[6], expectedK0(47, 48, 2.0f * (1.0f / 3.0f)));
    speech.tick();
    speech.tick();
    EXPECT_EQ(st.target.value[6], expectedK0(47, 48, 0.0f));   // last frame: row 48 itself
    speech.tick();
    EXPECT_EQ(st.curRow, 49);
    EXPECT_EQ(st.target.value[6], expectedK0(48, 49, 5.0f * (1.0f / 6.0f)));
    EXPECT_NE(st.target.value[6], expectedK0(48, 49, 0.0f));

    // A slower speed inside a step puts the fraction still to come past 1: the glide starts
    // from the earlier row and goes no further back.
    start({"aap!"});
    while (st.curRow != 49) speech.tick();   // two units of three frames
    speech.controller(4, 63 + 20);
    speech.tick();
    EXPECT_EQ(st.curRow, 49);
    EXPECT_EQ(st.target.value[6], expectedK0(48, 49, 1.0f));
}

TEST(SpeechText, Controllers) {
    struct SpeedCase {
        int32_t value;
        int32_t speed;
    };
    for (const SpeedCase c : {SpeedCase{63, 0}, {64, 1}, {127, 64}, {100, 37}}) {
        start({"aa!"});
        speech.controller(4, c.value);
        EXPECT_EQ(speech.speed, c.speed) << c.value;
    }
    // Speed 0 times like speed 1.
    start({"aa!"});
    speech.controller(4, 63);
    EXPECT_EQ(play(2), (std::vector<Step>{{4, 15}, {waitOn, 0}}));

    // Selecting a text resets the sequencer but keeps speed and formant scale.
    start({"aa!", "iy!", nullptr, "m!"});
    speech.controller(4, 64 + 1);
    speech.controller(5, 127);
    for (int32_t i = 0; i < 10; ++i) speech.tick();
    speech.controller(4, 3);
    EXPECT_EQ(speech.speed, 3 - 1);
    EXPECT_NEAR(speech.formantScale, 1.4066f, 5e-5f);
    EXPECT_EQ(play(2), (std::vector<Step>{{36, 16}, {waitOn, 0}}));
    // An empty entry selects the empty text: the pause sounds.
    speech.controller(4, 2);
    EXPECT_EQ(play(2), (std::vector<Step>{{18, 9}, {18, 9}}));

    struct ScaleCase {
        int32_t value;
        float scale;
    };
    for (const ScaleCase c : {ScaleCase{64, 1.0f}, {0, 0.70710677f}, {127, 1.4066f}}) {
        speech.controller(5, c.value);
        EXPECT_NEAR(speech.formantScale, c.scale, 5e-5f) << c.value;
    }
    // Other controller numbers do nothing.
    const char* textPos = speech.textPos;
    speech.controller(1, 20);
    speech.controller(7, 0);
    EXPECT_EQ(speech.speed, 2);
    EXPECT_NEAR(speech.formantScale, 1.4066f, 5e-5f);
    EXPECT_EQ(speech.textPos, textPos);
}

// Sustained vowels through a pulse train show peaks at their formants, moved by the formant
// scale. In "aa" the second formant (880 Hz, on the differentiated branch) stays about 26 dB
// under the first only 90 Hz away and makes no peak of its own; its third formant does.
// Both output sides carry the same value and the right input is ignored.
TEST(SpeechVoice, VowelFormantPeaks) {
    struct Peak {
        double lo, hi, expected;
    };
    struct Case {
        const char* text;
        int32_t scaleValue;   // controller 5
        std::vector<Peak> peaks;
    };
    const Case cases[] = {
        {"aa", 64, {{300, 1500, 790}, {2000, 3000, 2500}}},
        {"iy", 64, {{150, 600, 250}, {1500, 2800, 2320}}},
        {"iy", 127, {{150, 600, 250 * 1.4066}, {2800, 3700, 2320 * 1.4066}}},
    };
    constexpr int32_t period = 2048;         // pulses at 21.5 Hz resolve the envelope
    constexpr int32_t analysed = 4 * period;
    for (const auto& c : cases) {
        start({c.text});
        speech.controller(5, c.scaleValue);
        std::vector<float> out;
        int32_t phase = 0;
        float buffer[2 * 128];
        while (out.size() < static_cast<size_t>(analysed) + 40 * 128) {
            for (int32_t s = 0; s < 128; ++s) {
                buffer[2 * s] = phase == 0 ? 1.0f : 0.0f;
                buffer[2 * s + 1] = 0.75f;
                phase = (phase + 1) % period;
            }
            speech.tick();
            speech.render(buffer, 128);
            for (int32_t s = 0; s < 128; ++s) {
                ASSERT_EQ(buffer[2 * s], buffer[2 * s + 1]);
                out.push_back(buffer[2 * s]);
            }
            // The glide ends on the target.
            for (int32_t i = 0; i < SpeechSynth::frameValueCount; ++i)
                ASSERT_NEAR(speech.current.value[i], speech.target.value[i],
                            1e-5f * (1.0f + std::fabs(speech.target.value[i])));
        }
        const std::vector<float> tail(out.end() - analysed, out.end());
        for (const auto& p : c.peaks)
            EXPECT_NEAR(strongestPeak(tail, p.lo, p.hi, analysed / period), p.expected, 30.0)
                << c.text << " scale " << c.scaleValue << " window " << p.lo << ".." << p.hi;
    }
}

// Golden render: a fixed text through a fixed pulse source, hashed bit for bit; guards the
// whole path (table decode, timing, transitions, frame build, voice) against drift across
// compilers and optimisation levels. On mismatch the output is written next to the build.
TEST(SpeechVoice, GoldenRender) {
    start({"hehllow!"});
    std::vector<float> out;
    float buffer[2 * 128];
    int32_t phase = 0;
    for (int32_t frame = 0; frame < 120; ++frame) {
        for (int32_t s = 0; s < 128; ++s) {
            buffer[2 * s] = phase < 30 ? 0.6f : -0.1f;
            buffer[2 * s + 1] = 0.0f;
            phase = (phase + 1) % 300;
        }
        {
            ArithmeticGuard guard;
            speech.tick();
            speech.render(buffer, frame % 2 == 0 ? 128 : 100);
        }
        out.insert(out.end(), buffer, buffer + 2 * (frame % 2 == 0 ? 128 : 100));
    }
    uint64_t hash = 1469598103934665603ull;   // FNV-1a over the float bits
    for (float v : out) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int32_t b = 0; b < 4; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    const uint64_t expected = 0xa18372dbca7516f7ull;
    if (hash != expected) {
        std::ofstream dump(binaryPath("speech_golden_actual.f32"), std::ios::binary);
        dump.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size() * sizeof(float)));
    }
    EXPECT_EQ(hash, expected) << std::hex << "actual 0x" << hash
                              << ", output written to speech_golden_actual.f32 (stereo float)";
}

// A target built again only when its rows, glide or formant scale change sounds the same as
// one built every frame: through held phonemes, pauses, waits, speed and formant changes.
TEST(SpeechVoice, KeptTargetEqualsBuildingEveryFrame) {
    std::vector<float> runs[2];
    for (int keep = 0; keep < 2; ++keep) {
        start({"3aa hehllow!_ 2ee", "uw"});
        float buffer[2 * 128];
        for (int32_t frame = 0; frame < 400; ++frame) {
            if (frame == 60) speech.controller(5, 100);
            if (frame == 90) speech.controller(4, 64 + 5);    // speed
            if (frame == 150) speech.noteOn();
            if (frame == 200) speech.noteOff();
            if (frame == 260) speech.controller(5, 20);
            if (frame == 300) speech.controller(4, 1);        // the second text
            for (int32_t s = 0; s < 128; ++s) {
                buffer[2 * s] = (frame * 128 + s) % 200 < 20 ? 0.5f : -0.05f;
                buffer[2 * s + 1] = 0.0f;
            }
            ArithmeticGuard guard;
            if (!keep) speech.targetBuilt = 0;
            speech.tick();
            speech.render(buffer, 128);
            runs[keep].insert(runs[keep].end(), buffer, buffer + 2 * 128);
        }
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), sizeof(float) * runs[0].size()), 0);
}

// The singing demo: every note-on of channel 16 must find the text waiting at its "!",
// otherwise the note-on is lost and the words drift off their notes.
namespace {

struct DemoWatch {
    const SpeechSynth::State* speech;   // the player's
    int32_t noteOns = 0;
    int32_t noteOnsWaited = 0;
};

void watchTick(void* context, uint64_t, uint32_t, const uint8_t* bytes, int32_t length) {
    auto& watch = *static_cast<DemoWatch*>(context);
    int32_t status = 0;
    for (int32_t i = 0; i < length && bytes[i] != 0xFD;) {
        if (bytes[i] & 0x80) status = bytes[i++];
        const int32_t kind = status & 0xF0;
        const int32_t dataBytes = kind == 0xC0 ? 1 : 2;
        if (status == 0x9F && i + 1 < length && bytes[i + 1] != 0) {
            ++watch.noteOns;
            if (watch.speech->waitNoteOn) ++watch.noteOnsWaited;
        }
        i += dataBytes;
    }
}

} // namespace

TEST(SpeechDemo, EveryNoteFindsItsSyllableWaiting) {
    std::ifstream file(sourcePath("data/sing_demo.img"), std::ios::binary);
    ASSERT_TRUE(file) << "data/sing_demo.img missing";
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto player = std::make_unique<SongPlayer>();
    ASSERT_TRUE(player->open(image.data()));
    DemoWatch watch{&player->engine.speech};
    player->setTickHook(watchTick, &watch);
    player->play();
    std::vector<float> block(2 * 1024);
    double energy = 0.0;
    for (int32_t i = 0; i < 44100 * 30 / 1024 && player->snapshot().playing; ++i) {
        player->render(block.data(), 1024);
        for (float v : block) energy += static_cast<double>(v) * static_cast<double>(v);
    }
    EXPECT_EQ(watch.noteOns, 17);
    EXPECT_EQ(watch.noteOnsWaited, watch.noteOns);
    EXPECT_GT(energy, 1.0);
    EXPECT_TRUE(std::isfinite(energy));
}
