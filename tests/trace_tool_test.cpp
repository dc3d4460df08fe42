// canto-tool trace and info: exact trace lines, options, and the command-line contract.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/image_builder.h"
#include "tests/support/test_paths.h"
#include "tools/info.h"
#include "tools/trace.h"

namespace {

using ImageWriter::SongData;

// Files carry the process id, as ctest runs the cases of this suite in parallel processes,
// and are removed when the process ends.
struct ScratchFiles {
    std::vector<std::string> paths;
    // A path may be listed twice or never have been created; remove then fails and its result is
    // ignored.
    ~ScratchFiles() {
        for (const std::string& path : paths) std::remove(path.c_str());
    }
} scratchFiles;

// Only registers the path for removal and creates nothing. The same name gives the same path again
// within a process, so a later use overwrites the earlier file.
std::string scratchPath(const std::string& name) {
    std::string path = binaryPath(std::to_string(getpid()) + "_" + name);
    scratchFiles.paths.push_back(path);
    return path;
}

std::string writeImage(const std::string& name, const std::vector<uint8_t>& image) {
    std::string path = scratchPath(name);
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a reader opens the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return path;
}

// Notes are time in ticks, key and velocity, with velocity 0 ending the note. Channel 1 stays
// empty between two used ones, and both used channels have an event at tick 1, so the trace has to
// merge them.
std::string tinySong() {
    SongData s = TestImage::song(2);
    s.channels[0].notes = {{0, 60, 100}, {1, 60, 0}};
    s.channels[0].programs = {{0, 1}};
    s.channels[2].notes = {{1, 64, 90}, {128, 64, 0}};
    s.lyrics = {"la"};
    return writeImage("trace_tiny.img", TestImage::build(s));
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

struct ToolRun {
    // The exit status, or -1 when the shell did not exit normally.
    int code;
    std::string out, err;
};

// Runs the built canto-tool through the shell.
ToolRun tool(const std::string& arguments) {
    // Every run reuses these two names, so the output is read into the result before the next run
    // truncates it.
    std::string out = scratchPath("tool_out.txt"), err = scratchPath("tool_err.txt");
    int status = std::system((binaryPath("tools/canto-tool") + " " + arguments + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
}

TEST(TraceTool, OneLinePerTick) {
    TraceOptions options{tinySong(), {}};
    std::ostringstream out, err;
    EXPECT_EQ(runTrace(options, out, err), 0);
    // Each line is the frame, the song time in ticks and the command bytes in hex, ended by fd. At
    // the default half second per beat a tick is 22050 / 128 = 172.27 frames, so tick 1 falls at
    // frame 172 and tick 128 at exactly 22050. Events of one tick share a line, channel 0 before
    // channel 2.
    EXPECT_EQ(out.str(), "0 0 c0 01 90 3c 64 fd\n"
                         "172 1 90 3c 00 92 40 5a fd\n"
                         "22050 128 92 40 00 fd\n");
    EXPECT_EQ(err.str(), "");

    options.ticks = 2;
    std::ostringstream two;
    EXPECT_EQ(runTrace(options, two, err), 0);
    EXPECT_EQ(two.str(), "0 0 c0 01 90 3c 64 fd\n"
                         "172 1 90 3c 00 92 40 5a fd\n");
}

// Notes far apart in a checked image: the trace stops at its bound of song time and says so.
TEST(TraceTool, StopsAtItsBoundWhenTheSongGoesOn) {
    SongData s = TestImage::song(1);
    s.channels[0].notes = {{0, 60, 100}, {0xFFFFFF, 60, 0}};   // 0xFFFFFF ticks: about 18 hours
    TraceOptions options{writeImage("trace_far.img", TestImage::build(s)), {}};
    // Two seconds at 44100 frames per second, far short of the second note.
    options.maxFrames = 2 * 44100;
    std::ostringstream out, err;
    // Reaching the bound is no error: the result stays 0 and the notice goes to err, so out holds
    // nothing but trace lines.
    EXPECT_EQ(runTrace(options, out, err), 0);
    EXPECT_EQ(out.str(), "0 0 90 3c 64 fd\n");
    EXPECT_EQ(err.str(), "trace: stopped after 2 s of song time, the song still plays\n");
}

TEST(TraceTool, BuiltInSongStartsWithItsProgramChanges) {
    std::ostringstream out, err;
    // An empty path selects the built-in song.
    EXPECT_EQ(runTrace(TraceOptions{"", 3}, out, err), 0);
    std::istringstream lines(out.str());
    std::string first;
    std::getline(lines, first);
    // rfind from position 0 can match only at the start, so this is a prefix test. The program
    // change has to come before the first controller message.
    EXPECT_EQ(first.rfind("0 0 c0 00 b0 07 ", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 3), " fd");
}

TEST(TraceTool, CommandLine) {
    std::string tiny = tinySong();
    std::vector<uint8_t> bytes(12, 0);   // time division 0
    std::string bad = writeImage("trace_bad.img", bytes);
    struct Case {
        std::string arguments;
        int code;
        std::string out;   // exact, or "*" for anything non-empty
        std::string err;   // exact, or "*" for anything non-empty
    };
    // Exit code 1 stands for an input that cannot be used, 2 for a command line that cannot be
    // understood. Failures leave stdout empty. Input from stdin is named "stdin" in messages, a
    // file by its path. The path of no_such.img is made but never written.
    const Case cases[] = {
        {"trace --ticks 1 " + tiny, 0, "0 0 c0 01 90 3c 64 fd\n", ""},
        {"trace --ticks 1 - <" + tiny, 0, "0 0 c0 01 90 3c 64 fd\n", ""},
        {"trace " + bad, 1, "", bad + ": time division at offset 0 is 0\n"},
        {"info - <" + bad, 1, "", "stdin: time division at offset 0 is 0\n"},
        {"trace " + scratchPath("no_such.img"), 1, "", "*"},
        {"trace --ticks x", 2, "", "*"},
        {"trace --ticks -1", 2, "", "--ticks: is a count 0 or more, not -1\nRun with --help for more information.\n"},
        {"frob", 2, "", "canto-tool: unknown subcommand 'frob' (one of info, trace, import, export-bank, render, params, play)\n"},
        {"trace --bogus", 2, "", "*"},
        {"trace --help", 0, "*", ""},
        {"--version", 0, "*", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.code, c.code);
        if (c.out == "*") EXPECT_NE(run.out, ""); else EXPECT_EQ(run.out, c.out);
        if (c.err == "*") EXPECT_NE(run.err, ""); else EXPECT_EQ(run.err, c.err);
    }
}

TEST(InfoTool, DescribesTheImage) {
    std::ostringstream out, err;
    EXPECT_EQ(runInfo(tinySong(), "", out, err), 0);
    std::string text = out.str();
    for (const char* line : {"timeDivision: 128 ticks per beat\n", "maxTime: 128 ticks\n", "tempo records: 0 at offset 12\n",
                             "  1: 2 1 0 0 0 0 0 0 0 0, notes at offset 12\n", "  2: no events\n",
                             "  3: 2 0 0 0 0 0 0 0 0 0, notes at offset 70\n", "  0: \"la\"\n",
                             "length: 128 ticks, 0.500 seconds (last event at tick 128, 0.500 seconds)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
}

} // namespace
