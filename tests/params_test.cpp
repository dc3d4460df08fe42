// The parameter reference: docs/parameters.md is what `canto-tool params` writes, its measured
// anchors are where the modules put them, and a name finds its entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "tests/support/test_paths.h"
#include "tools/params.h"

namespace {

// Binary mode keeps every byte as stored, so comparisons are exact. A file that cannot be opened
// gives an empty string, not an error.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ParameterReference, DocsAreWhatTheToolWrites) {
    const std::string written = parameterReference();
    // Comparing inside EXPECT_TRUE makes a mismatch print only the message below, not both whole
    // documents.
    EXPECT_TRUE(written == readText(sourcePath("docs/parameters.md")))
        << "docs/parameters.md is out of date: run make docs";
}

TEST(ParameterReference, AnchorsAndLookups) {
    struct Case {
        const char* name;
        // Each part is searched for on its own, so neither order nor adjacency is checked. In the
        // second pitch row, note 69 is 9 semitones above 60 and transpose 76 adds 12 to the 64 of
        // the first: 130.81 Hz * 2^(21/12) = 440 Hz.
        std::vector<const char*> expected;   // parts of the text
    } cases[] = {
        // Pitch: note 60 an octave below General MIDI, transpose 76 on it.
        {"transpose", {"| 60 | 64 | 64 | 64 | 130.81 Hz |", "| 69 | 76 | 64 | 64 | 440.00 Hz |"}},
        {"filter1.cutoff", {"filter1.cutoff (program byte 21, default 127)", "| 64 | 440.43 Hz |"}},
        {"envelope1", {"envelope1.attack (program byte 32", "envelope1.amplify (program byte 37", "| 64 | 185.8 ms |"}},
        {"channelDistortion.param1", {"(program byte 66, default 0)"}},
        {"channelDistortion.mode", {"1 overdrive (a soft arctangent curve; param1 is the output level, 0 = silent"}},
        {"compressor.threshold", {"program byte 79", "globals byte 17", "| 96 | +3.0 dBFS |"}},
        {"reverb", {"reverb.highCut (globals byte 1, default 0)", "0 silences the reverb", "| 0 | none |"}},
        {"speech", {"| `!` | wait for the next note-on on channel 16 |", "| 5 | 0..127 | formant scale"}},
    };
    for (const Case& c : cases) {
        const std::string text = parameterReference(c.name);
        for (const char* part : c.expected) EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << part << "\n" << text;
    }
    EXPECT_EQ(parameterReference("filter"), "");   // a prefix of a group name is not a group
    EXPECT_EQ(parameterReference("nosuch"), "");
}

TEST(ParameterReference, CommandPrintsAnEntryOrRefusesAnUnknownName) {
    const std::string out = binaryPath("params_test_out.txt");
    auto run = [&](const std::string& args) {
        // The shell empties the output file before the tool starts, so a run never sees the text
        // of the one before it.
        int status = std::system((binaryPath("tools/canto-tool") + " params " + args + " > " + out + " 2>/dev/null").c_str());
        // std::system returns a wait status, which has to be unpacked to get the exit code; -1
        // stands for a tool run that did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("lfo1.rate"), 0);
    // The command must print exactly the function's text, without even an extra newline.
    EXPECT_EQ(readText(out), parameterReference("lfo1.rate"));
    EXPECT_EQ(run("nosuch"), 1);
    EXPECT_EQ(readText(out), "");
}

} // namespace
