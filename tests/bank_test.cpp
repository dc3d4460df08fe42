// Sound banks: names land on the right program bytes, defaults, refusals with file:line,
// and the round trips through TOML text and through the image's blocks.
#include <gtest/gtest.h>

#include <set>

#include "tools/bank.h"

namespace {

// The tests follow bank data around two loops: parseBank reads TOML text and formatBank writes it,
// while buildPatchMap and buildSpeechBlock make the binary blocks that bankFromBlocks reads back.
// Both loops start from sampleBank and end in expectSamePrograms. The other tests pin exact
// parameter indices, defaults, block bytes and the wording of BankError, and no state passes from
// one test to another. The lookup here scans programParamName in index order and returns -1 for an
// unknown name, which matches no expected index.
int32_t indexOf(std::string_view name) {
    for (int32_t i = 0; i < voiceParamCount + channelParamCount; ++i)
        if (programParamName(i) == name) return i;
    return -1;
}

// Voice parameters come first and channel parameters follow, so voiceParamCount is added to each
// channel constant. The literals 37 and 83 pin the byte order itself: a parameter inserted ahead
// of them fails here even if the constants move along.
TEST(Bank, NamesSitOnTheirProgramBytes) {
    struct Case {
        const char* name;
        int32_t index;
    } cases[] = {
        {"panning", vpPanning},
        {"transpose", vpTranspose},
        {"oscillator1.mode", vpOsc1},
        {"oscillator2.ringMod", vpOsc2 + 1},
        {"oscillator3.volume", vpOsc3 + 5},
        {"filter1.cutoff", vpFilter1 + 1},
        {"filter2.resonance", vpFilter2 + 2},
        {"filterRouting", vpFilterRouting},
        {"filterBalance", vpFilterBalance},
        {"distortion.param1", vpDistortion + 2},
        {"envelope1.attack", vpEnv1},
        {"envelope1.amplify", 37},
        {"envelope2.release", vpEnv2 + 4},
        {"lfo1.mode", vpLfo1},
        {"lfo2.polarity", vpLfo2 + 5},
        {"keySync", vpKeySync},
        {"channelVolume", voiceParamCount + cpChannelVolume},
        {"aux2Send", voiceParamCount + cpAux2Send},
        {"boost", voiceParamCount + cpBoost},
        {"channelDistortion.mode", voiceParamCount + cpDistortion},
        {"chorus.modDepth", voiceParamCount + cpChorus + 5},
        {"compressor.threshold", voiceParamCount + cpCompressor + 4},
        {"compressor.outGain", 83},
    };
    for (const Case& c : cases) EXPECT_EQ(indexOf(c.name), c.index) << c.name;
    std::set<std::string_view> names;
    for (int32_t i = 0; i < voiceParamCount + channelParamCount; ++i) names.insert(programParamName(i));
    EXPECT_EQ(names.size(), size_t(voiceParamCount + channelParamCount));
    EXPECT_EQ(globalParamName(gpDelay + 6), "delay.modPhase");
    EXPECT_EQ(globalParamName(gpMasterHighCut), "masterHighCut");
    EXPECT_EQ(globalParamName(gpCompressor + 8), "compressor.outGain");
}

TEST(Bank, ParsesDottedNamesSubtablesDefaultsAndModulation) {
    const char* text = R"(
[globals]
reverb.time = 42
masterHighCut = 121

[speech]
texts = [".", "caf\u00e9", """
......................................................................"""]   # dots in texts are no keys

[program.3]
name = "lead"
maxPoly = 4
oscillator1.mode = 1
channelVolume = 100
modulation = [
    { source = "velocity", amount = 127, destination = "envelope1.amplify" },
    { source = "lfo1", amount = 70, destination = "oscillator1.transpose" },
    { source = 13, amount = 0, destination = 90 },
]

[program.3.chorus]
amount = 90

[program.0]
)";
    Bank bank = parseBank(text, "t.toml");
    EXPECT_EQ(bank.globals[gpReverb], 42);
    EXPECT_EQ(bank.globals[gpMasterHighCut], 121);
    EXPECT_EQ(bank.globals[gpDelay], 64);   // delay amount 64: bypass
    // Stops here when the list is absent, since the next line dereferences it. The accented letter
    // comes back as one Latin-1 byte.
    ASSERT_TRUE(bank.lyrics);
    EXPECT_EQ(*bank.lyrics, (std::vector<std::string>{".", "caf\xE9", std::string(70, '.')}));
    ASSERT_EQ(bank.programs.size(), 2u);
    // Program 0 stands after program 3 in the text yet comes first here: parsed programs are
    // ordered by number.
    EXPECT_EQ(bank.programs[0].number, 0);
    const BankProgram& p = *bank.find(3);
    EXPECT_EQ(p.name, "lead");
    EXPECT_EQ(p.maxPoly, 4);
    EXPECT_EQ(p.params[vpOsc1], 1);
    EXPECT_EQ(p.params[voiceParamCount + cpChannelVolume], 100);
    EXPECT_EQ(p.params[voiceParamCount + cpChorus], 90);
    // Omitted: centred 64, unity input gain 32, open cutoff 127, zero levels.
    EXPECT_EQ(p.params[vpPanning], 64);
    EXPECT_EQ(p.params[vpOsc2 + 3], 64);
    EXPECT_EQ(p.params[vpDistortion + 1], 32);
    EXPECT_EQ(p.params[vpFilter1 + 1], 127);
    EXPECT_EQ(p.params[vpOsc1 + 5], 0);
    EXPECT_EQ(bank.find(0)->maxPoly, 1);
    ASSERT_EQ(p.entries.size(), 3u);
    EXPECT_EQ(p.entries[0].source, msVelocity);
    EXPECT_EQ(p.entries[0].amount, 127);
    EXPECT_EQ(p.entries[0].destination, 37);
    EXPECT_EQ(p.entries[1].source, msLfo1);
    EXPECT_EQ(p.entries[1].destination, vpOsc1 + 2);
    EXPECT_EQ(p.entries[2].source, 13);
    EXPECT_EQ(p.entries[2].destination, 90);
}

TEST(Bank, RefusalsNameFileLineAndName) {
    // Nested tables of this depth overflowed the stack inside the TOML parser.
    std::string deepKey = "[globals]\n", deepHeader = "[program.0]\nname = \"a.b\" # c.d\n[";
    // Four quotes in a row close the text and leave one quote inside it. A scan that closed at the
    // first three would take the fourth as the start of a new text and miss the deep key behind
    // it.
    std::string hidden = "x = {a = \"\"\"z\"\"\"\", ";   // a text ending in a quote, then the key
    // All three strings must be finished before the table below, because it keeps their c_str()
    // pointers and a later append could move the characters.
    for (int k = 0; k < 100000; ++k) deepKey += "a.", deepHeader += "a.", hidden += "a.";
    deepKey += "a = 1\n";
    deepHeader += "a]\n";
    hidden += "a = 1}\n";
    struct Case {
        const char* text;
        const char* expected;   // substrings, '|' separated
    } cases[] = {
        {"[program.0]\noscilator1.mode = 1\n", "b.toml:2:|oscilator1.mode"},
        {"[program.0]\n[program.0.filter1]\ncutof = 3\n", "b.toml:3:|filter1.cutof"},
        {"[program.0]\npanning = 128\n", "b.toml:2:|panning|128"},
        {"[program.0]\npanning = -1\n", "b.toml:2:|panning"},
        {"[program.0]\npanning = 6.5\n", "b.toml:2:|panning"},
        {"[program.0]\nmaxPoly = 0\n", "b.toml:2:|maxPoly"},
        {"[program.0]\nmodulation = [{ source = \"lfo3\", amount = 1, destination = \"panning\" }]\n",
         "b.toml:2:|lfo3"},
        {"[program.0]\nmodulation = [\n{ source = \"note\", amount = 1, destination = \"pan\" }]\n",
         "b.toml:3:|'pan'"},
        {"[program.0]\nmodulation = [{ source = \"note\", amount = 128, destination = \"panning\" }]\n",
         "b.toml:2:|amount"},
        {"[program.0]\nmodulation = [{ source = \"note\", destination = \"panning\" }]\n", "b.toml:2:|amount"},
        {"[program.0]\nmodulation = [{ source = 1, amount = 1, destination = 2, depth = 3 }]\n",
         "b.toml:2:|depth"},
        {"[program.128]\n", "b.toml:1:|128"},
        {"[program.x]\n", "b.toml:1:|'x'"},
        {"[program.0]\n[program.00]\n", "b.toml:2:|program 0 defined twice"},
        {"[globals]\nreverb.size = 3\n[program.0]\n", "b.toml:2:|globals.reverb.size"},
        {"[global]\n", "b.toml:1:|'global'"},
        {"[speech]\ntexts = [\"\u0101\"]\n[program.0]\n", "b.toml:2:|Latin-1"},
        {"[speech]\nwords = []\n", "b.toml:2:|speech.words"},
        {"[program.0]\npanning = \n", "b.toml:2:"},
        {"[globals]\n", "no [program.N]"},
        {deepKey.c_str(), "b.toml:2:|nested too deep"},
        {deepHeader.c_str(), "b.toml:3:|nested too deep"},
        {hidden.c_str(), "b.toml:1:|nested too deep"},
    };
    for (const Case& c : cases) {
        try {
            parseBank(c.text, "b.toml");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const BankError& e) {
            std::string message = e.what(), expected = c.expected;
            // Cuts expected at each bar. For "b.toml:2:|panning|128" the pieces start at 0, 10 and
            // 18; the last one ends at the length 21, which sets start to 22 and ends the loop.
            for (size_t start = 0; start <= expected.size();) {
                size_t bar = expected.find('|', start);
                if (bar == std::string::npos) bar = expected.size();
                EXPECT_NE(message.find(expected.substr(start, bar - start)), std::string::npos)
                    << c.text << " gave: " << message;
                start = bar + 1;
            }
        }
    }
}

// The values are chosen so that a byte moved or dropped shows after a round trip. Numbers 0, 1 and
// 5 leave a gap at 2 to 4, and the second lyric has quotes, a backslash and a Latin-1 byte that
// the text form must escape or convert.
Bank sampleBank() {
    Bank bank = defaultBank();
    bank.path = "sample";
    for (int32_t i = 0; i < globalsBlockBytes; ++i) bank.globals[size_t(i)] = uint8_t(i * 5);
    bank.lyrics = std::vector<std::string>{".", "la \"da\"\\\xE9"};
    for (int32_t number : {0, 1, 5}) {
        BankProgram p;
        p.number = number;
        // The remainder keeps each value within 0..127, which the parser accepts, and the number
        // shifts the pattern: in program 5 parameter 0 is 5 and parameter 18 wraps from 131 to 3.
        for (size_t i = 0; i < p.params.size(); ++i) p.params[i] = uint8_t((i * 7 + size_t(number)) % 128);
        p.maxPoly = uint8_t(number + 1);
        // Programs get 2, 3 and 7 entries, so their sizes in the patch map differ. Entry 1 is
        // source 3, amount 11, destination 29; entry 4 wraps its destination from 116 to 16.
        for (int32_t k = 0; k < number + 2; ++k)
            p.entries.push_back({uint8_t(k * 3 % 20), uint8_t(k * 11 % 128), uint8_t(k * 29 % 100)});
        bank.programs.push_back(p);
    }
    return bank;
}

// Names and paths are not compared, and modulation entries only through the bytes of the patch
// maps. The ASSERT returns from this helper alone, before the loop could index a shorter list; the
// calling test goes on.
void expectSamePrograms(const Bank& a, const Bank& b) {
    EXPECT_EQ(a.globals, b.globals);
    EXPECT_EQ(a.lyrics, b.lyrics);
    ASSERT_EQ(a.programs.size(), b.programs.size());
    for (size_t i = 0; i < a.programs.size(); ++i) {
        EXPECT_EQ(a.programs[i].number, b.programs[i].number);
        EXPECT_EQ(a.programs[i].params, b.programs[i].params);
        EXPECT_EQ(a.programs[i].maxPoly, b.programs[i].maxPoly);
        EXPECT_EQ(buildPatchMap(a), buildPatchMap(b));
    }
}

TEST(Bank, FormattedTextParsesBackToTheSameBytes) {
    Bank bank = sampleBank();
    Bank again = parseBank(formatBank(bank), "again");
    expectSamePrograms(bank, again);
}

TEST(Bank, PatchMapLayoutAndItsReverse) {
    Bank bank = sampleBank();
    std::vector<uint8_t> map = buildPatchMap(bank);
    // Table of 6 entries; programs 0, 1, 5 follow in order; 2..4 point at program 5.
    const uint32_t p0 = 24, p1 = p0 + 86 + 3 * 2, p5 = p1 + 86 + 3 * 3;
    // The programs start at 24, 116 and 211 and the map ends at 318: 86 fixed bytes per program
    // and three per entry. It is an ASSERT because the lookups below read at these offsets.
    ASSERT_EQ(map.size(), p5 + 86 + 3 * 7);
    for (int32_t n = 0; n < 6; ++n) {
        uint32_t expected = n == 0 ? p0 : n == 1 ? p1 : p5;
        EXPECT_EQ(findProgram(map.data(), n).bytes, map.data() + expected) << n;
    }
    SoundProgram five = findProgram(map.data(), 5);
    EXPECT_EQ(five.maxPoly(), 6);
    EXPECT_EQ(five.modCount(), 7);
    EXPECT_EQ(five.entries()[1].amount, 11);

    std::vector<uint8_t> speech = buildSpeechBlock(bank);
    Bank back = bankFromBlocks(bank.globals.data(), bank.globals.size(), map.data(), map.size(), speech.data(),
                               speech.size(), "image");
    expectSamePrograms(bank, back);

    // Without program 0 the gaps lie below the first program and still come back as gaps.
    bank.programs.erase(bank.programs.begin());
    // The new map replaces the old bytes, so the view in five must not be used from here on. The
    // speech block still fits, as the lyrics are unchanged.
    map = buildPatchMap(bank);
    back = bankFromBlocks(bank.globals.data(), bank.globals.size(), map.data(), map.size(), speech.data(),
                          speech.size(), "image");
    expectSamePrograms(bank, back);
}

TEST(Bank, SpeechBlockOfOneText) {
    Bank bank = defaultBank();
    bank.lyrics = std::vector<std::string>{"."};
    // The count 1, then the text's offset 8 (four bytes of count and four of offset), both
    // little-endian, then the text with a closing zero.
    EXPECT_EQ(buildSpeechBlock(bank), (std::vector<uint8_t>{1, 0, 0, 0, 8, 0, 0, 0, '.', 0}));
    bank.lyrics->clear();
    EXPECT_TRUE(buildSpeechBlock(bank).empty());
}

TEST(Bank, DamagedBlocksAreRefused) {
    Bank bank = sampleBank();
    std::vector<uint8_t> map = buildPatchMap(bank);
    auto refused = [&](std::vector<uint8_t> damaged, const char* expected) {
        try {
            bankFromBlocks(bank.globals.data(), bank.globals.size(), damaged.data(), damaged.size(), nullptr, 0, "x");
            ADD_FAILURE() << "accepted: " << expected;
        } catch (const BankError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    };
    std::vector<uint8_t> cut(map.begin(), map.end() - 1);
    refused(cut, "runs past the end");
    std::vector<uint8_t> far = map;
    // Bytes 4 to 7 are the table entry of program 1; it becomes at least 65,535 in a map of 318
    // bytes.
    far[4] = 0xFF;
    far[5] = 0xFF;
    refused(far, "outside the patch map");
    std::vector<uint8_t> high = map;
    // Program 0 starts at 24 and its parameter 3 is oscillator1.ringMod; 200 is above the largest
    // value, 127.
    high[24 + 3] = 200;
    refused(high, "oscillator1.ringMod");
}

} // namespace
