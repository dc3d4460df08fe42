// The tools' input and output files.
#include "tools/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads whole inputs into memory and writes outputs so that a regular file is replaced only once
// its new content is complete. An OutputFile goes through open, any number of writes, then commit,
// which renames a temporary file over the target. Its first error is kept and makes later writes
// and the commit fail. Destroying it without a commit discards the temporary file. In both
// directions the path "-" means the standard stream, which is never closed here.
std::string reason(int code) { return std::strerror(code); }

} // namespace

std::string inputName(const std::string& path) { return path == "-" ? "stdin" : path; }

// Replaces the content of bytes. On a read error it returns false, and bytes may still hold the
// part read before the failure.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    const bool standardInput = path == "-";
    const std::string name = inputName(path);
    int fd = STDIN_FILENO;
    if (!standardInput) {
        // Non-blocking, so that opening a FIFO without a writer does not wait; the type is
        // checked before anything is read.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = name + ": cannot open: " + reason(errno);
            return false;
        }
        struct stat info;
        std::string refusal;
        // The type is taken from the open descriptor, not the path, so it describes the very file
        // that will be read.
        if (::fstat(fd, &info) != 0) refusal = reason(errno);
        else if (S_ISDIR(info.st_mode)) refusal = reason(EISDIR);
        else if (!S_ISREG(info.st_mode)) refusal = "not a regular file (- reads standard input)";
        if (!refusal.empty()) {
            ::close(fd);
            error = name + ": cannot read: " + refusal;
            return false;
        }
    }
    uint8_t buffer[65536];
    int failure = 0;
    for (;;) {
        // A read may return fewer bytes than asked for, so the loop runs until it returns 0, the
        // end of input. A call interrupted by a signal (EINTR) is simply repeated.
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            failure = errno;
            break;
        }
    }
    if (!standardInput) ::close(fd);
    if (failure != 0) {
        error = name + ": cannot read: " + reason(failure);
        return false;
    }
    return true;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path) {
    path_ = path;
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    struct stat info;
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        setError(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // /dev/null, a FIFO, a terminal: nothing to replace, written as it is.
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) setError(errno);
        return file_ != nullptr;
    }
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file sits beside the target because rename cannot cross file systems:
    // "out/a.toml" gives "out/.a.toml.XXXXXX", where mkstemp fills in the X's.
    std::string pattern = directory + "." + base + ".XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        setError(errno);
        return false;
    }
    // From here on discard() removes the temporary file, until commit clears the name.
    temporary_ = pattern;
    // The mode the file would have had if written directly: kept from the file it replaces,
    // else what the umask leaves of rw-rw-rw-.
    mode_t mode = exists ? info.st_mode & 07777 : 0;
    if (!exists) {
        // The umask can only be read by setting it, so it is put back at once. With a mask of 022
        // the mode becomes 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        setError(errno);
        ::close(fd);
        discard();
        return false;
    }
    return true;
}

bool OutputFile::write(const void* data, size_t size) {
    if (!error_.empty() || !file_) return false;
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
        setError(errno);
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (!error_.empty() || !file_) {
        discard();
        return false;
    }
    // Standard output is flushed but left open, and ferror also catches an earlier write that
    // failed.
    if (file_ == stdout) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) setError(errno);
        file_ = nullptr;
        return error_.empty();
    }
    bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    // errno is saved here because fclose may overwrite it; a flush error is reported in preference
    // to a close error.
    int flushError = errno;
    bool closed = std::fclose(file_) == 0;
    int closeError = errno;
    file_ = nullptr;
    if (!flushed || !closed) setError(!flushed ? flushError : closeError);
    else if (!temporary_.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0) setError(errno);
    else temporary_.clear();
    // After a successful rename the name is already empty, so this removes the temporary file only
    // on failure.
    discard();
    return error_.empty();
}

void OutputFile::fail() { setError(errno); }

void OutputFile::setError(int code) {
    // Only the first error is kept, since later ones are usually its consequences.
    if (error_.empty())
        error_ = "cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " + reason(code);
}

void OutputFile::discard() {
    if (file_ && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

bool flushStandardOutput(std::string& error) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    error = "cannot write standard output: " + reason(errno);
    return false;
}
