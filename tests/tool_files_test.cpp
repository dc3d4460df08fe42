// canto-tool's files: inputs that are not files, writes that fail, outputs that must not be
// left half-written, and stdout renders in constant memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int code;
    std::string out, err;
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A directory of its own per test process (ctest runs the cases in parallel processes).
struct Scratch {
    std::string dir;
    Scratch(const std::string& name) : dir(binaryPath("tool_files_" + name + "_" + std::to_string(getpid()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Runs canto-tool through the shell: prefix (ulimit and the like) first, then the tool with
// arguments, stdout to stdoutTarget. The timeout only keeps a hang from holding the suite.
ToolRun tool(const Scratch& scratch, const std::string& arguments, const std::string& stdoutTarget = "",
             const std::string& prefix = "") {
    std::string base = scratch.dir + "_";   // beside the directory, which the tests list
    std::string out = stdoutTarget.empty() ? base + "stdout.txt" : stdoutTarget;
    std::string err = base + "stderr.txt";
    std::string command = prefix + "timeout 120 " + binaryPath("tools/canto-tool") + " " + arguments + " >" + out +
                          " 2>" + err;
    int status = std::system(command.c_str());
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, stdoutTarget.empty() ? readText(out) : "",
                readText(err)};
    std::remove(err.c_str());
    if (stdoutTarget.empty()) std::remove(out.c_str());
    return run;
}

bool oneLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

// The lines of a failed run's stderr that a good run of the same command does not print too:
// what the failure adds to the command's own report (an import's notes and warnings).
std::string addedLines(const std::string& failed, const std::string& good) {
    std::vector<std::string> seen;
    for (size_t at = 0, end; (end = good.find('\n', at)) != std::string::npos; at = end + 1)
        seen.push_back(good.substr(at, end + 1 - at));
    std::string added;
    for (size_t at = 0, end; at < failed.size(); at = end + 1) {
        end = std::min(failed.find('\n', at), failed.size() - 1);
        std::string line = failed.substr(at, end + 1 - at);
        if (std::find(seen.begin(), seen.end(), line) == seen.end()) added += line;
    }
    return added;
}

const std::string song = sourcePath("data/song.mid");
const std::string bank = sourcePath("data/song_bank.toml");
const std::string image = sourcePath("data/song.img");
const std::string shortImage = sourcePath("data/sing_demo.img");

} // namespace

// Directories, FIFOs (here without a writer, which would make a plain open wait for ever),
// unreadable and missing files as every input of every command: one line, exit 1.
TEST(ToolFiles, InputsThatAreNotReadableFilesGiveOneLine) {
    Scratch scratch("inputs");
    std::string fifo = scratch.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string inputs[] = {scratch.dir, fifo, "/proc/self/mem", scratch.path("missing")};
    const std::string commands[] = {
        "info @", "trace @", "render @ -o " + scratch.path("out.wav"), "export-bank @ -o " + scratch.path("out.toml"),
        "import @ --bank " + bank + " -o " + scratch.path("out.img"), "import " + song + " --bank @ -o " + scratch.path("out.img"),
        "import " + song + " --gm --program-map @ -o " + scratch.path("out.img"),
    };
    for (const std::string& input : inputs) {
        for (const std::string& command : commands) {
            std::string arguments = command;
            arguments.replace(arguments.find('@'), 1, input);
            SCOPED_TRACE(arguments);
            ToolRun run = tool(scratch, arguments);
            EXPECT_EQ(run.code, 1);
            EXPECT_TRUE(oneLine(run.err)) << run.err;
            EXPECT_NE(run.err.find(input + ": "), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"fifo"});
}

// Output lost on a full device: every command, help and version included, says so and why.
TEST(ToolFiles, FailedWritesToStdoutAreReported) {
    Scratch scratch("full");
    const std::string commands[] = {
        "import " + song + " --bank " + bank + " -o -",
        "import " + song + " --gm -o -",
        "params",
        "export-bank " + image + " -o -",
        "render " + shortImage + " -o -",
        "render " + shortImage + " -o - --seconds 1 --format f32",
        "info " + image,
        "trace " + shortImage,
        "--help",
        "render --help",
        "--version",
    };
    for (const std::string& arguments : commands) {
        SCOPED_TRACE(arguments);
        ToolRun run = tool(scratch, arguments, "/dev/full");
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(oneLine(addedLines(run.err, tool(scratch, arguments, "/dev/null").err))) << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    }
}

// A write that fails half-way (here at a file-size limit of 4 KiB) leaves the target as it
// was and no temporary file beside it; a complete one replaces the target.
TEST(ToolFiles, FailedWritesLeaveTheTargetAsItWas) {
    Scratch scratch("partial");
    struct Case {
        std::string name;
        std::string arguments;   // @ = the target
    };
    const Case cases[] = {
        {"out.wav", "render " + shortImage + " -o @ --seconds 1"},
        {"out.flac", "render " + shortImage + " -o @ --seconds 2"},
        {"out.ogg", "render " + shortImage + " -o @ --seconds 2"},
        {"out.mp3", "render " + shortImage + " -o @ --seconds 10"},
        {"out.toml", "export-bank " + image + " -o @"},
        {"out.img", "import " + song + " --bank " + bank + " -o @"},
    };
    for (const Case& c : cases) {
        std::string target = scratch.path(c.name);
        std::string arguments = c.arguments;
        arguments.replace(arguments.find('@'), 1, target);
        SCOPED_TRACE(arguments);
        writeText(target, "the previous file\n");
        ToolRun failed = tool(scratch, arguments, "/dev/null", "ulimit -f 4; ");
        EXPECT_EQ(failed.code, 1);
        EXPECT_NE(failed.err.find(target + ": "), std::string::npos) << failed.err;
        EXPECT_EQ(readText(target), "the previous file\n");
        EXPECT_EQ(scratch.entries(), std::vector<std::string>{c.name});

        ToolRun good = tool(scratch, arguments, "/dev/null");
        EXPECT_EQ(good.code, 0);
        EXPECT_TRUE(oneLine(addedLines(failed.err, good.err))) << failed.err;
        EXPECT_GT(fs::file_size(target), 4096u);
        EXPECT_EQ(scratch.entries(), std::vector<std::string>{c.name});
        fs::remove(target);
    }
}

// Two minutes of float WAV are 42 MB; under an address-space limit of 100 MB (about 40 of
// them the program's own) a render that collected its output would run out.
TEST(ToolFiles, RenderToStdoutStreams) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    Scratch scratch("stream");
    std::string piped = scratch.path("piped.wav");
    ToolRun run = tool(scratch, "render " + shortImage + " -o - --seconds 120 --format f32 --seed 2", piped,
                       "ulimit -v 100000; ");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fs::file_size(piped), 88u + 120u * 44100u * 8u);
}
