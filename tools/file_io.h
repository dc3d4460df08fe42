// The tools' files: whole-file reads that refuse what is not a file, and outputs that reach
// their path only when complete (written beside it, renamed at the end), every write checked.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// How messages name an input: its path, "stdin" for "-".
std::string inputName(const std::string& path);

// Reads all of path, "-" = stdin. Only regular files are read by name: a directory, a FIFO
// or a device would fail late or wait for ever. On failure error holds one line,
// "<path>: cannot open|read: <reason>" ("stdin" for "-").
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// One output. "-" is stdout; a path that names a device or a FIFO is written in place; any
// other path gets a temporary file in its directory, which commit renames onto it. An output
// destroyed before commit leaves nothing behind but what the path held before.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    bool open(const std::string& path);
    // The open stream, for a writer that takes a descriptor (fileno) and does its own writes.
    std::FILE* stream() const { return file_; }
    bool write(const void* data, size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    // Flushes and closes, then renames the temporary file; false with error() set on failure,
    // in which case the temporary file is gone.
    bool commit();
    // Records a failure of a writer that wrote through stream(), with errno's reason.
    void fail();
    const std::string& error() const { return error_; }

private:
    void setError(int code);
    void discard();

    std::string path_;
    std::string temporary_;   // empty: writing to stdout or in place
    std::FILE* file_ = nullptr;
    std::string error_;
};

// Flushes stdout; false with error "standard output: <reason>" when anything written to it
// (by stdio or std::cout) was lost.
bool flushStandardOutput(std::string& error);
