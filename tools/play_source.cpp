// Loading and watching canto-tool play's song sources.
#include "tools/play_source.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "tools/bank.h"
#include "tools/image_file.h"
#include "tools/image_writer.h"
#include "tools/midi_import.h"

namespace {

// Turns a song, a bank or both into one image in memory, and tells when the files behind it have
// changed. load passes a song to loadSongFile, or builds an image without events when there is
// just a bank. files lists the paths that result depends on; a FileWatch opened on them watches
// their folders, and changed empties the waiting notifications and looks for those names among
// them.
bool endsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

// A song with the bank's sounds and no events, for playing live input alone.
std::vector<uint8_t> bankOnlyImage(const Bank& bank, std::string& error) {
    ImageWriter::SongData song;
    song.globals.assign(bank.globals.begin(), bank.globals.end());
    song.patchMap = buildPatchMap(bank);
    if (bank.lyrics) song.lyrics = *bank.lyrics;
    ImageWriter::WriteResult result = ImageWriter::writeSongImage(song);
    // An empty image is the sign of failure that load goes by after this returns.
    if (result.image.empty()) error = bank.path + ": " + result.error;
    return result.image;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool SongSource::isMidi() const {
    if (songPath.empty()) return false;
    std::ifstream in(songPath, std::ios::binary);
    uint8_t head[12] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A file that is missing or shorter than four bytes, perhaps just being rewritten, is judged
    // by its name instead.
    if (in.gcount() >= 4) return looksLikeMidi(head, size_t(in.gcount()));
    return endsWith(songPath, ".mid") || endsWith(songPath, ".midi") || endsWith(songPath, ".rmi");
}

bool SongSource::load(std::vector<uint8_t>& image, std::string& error) const {
    image.clear();
    if (!songPath.empty()) {
        ImageFile file;
        std::vector<std::string> messages;
        if (!loadSongFile(songPath, bankPath, file, messages, error, sustainPedal)) return false;
        image.assign(file.data, file.data + file.size);
        return true;
    }
    if (bankPath.empty()) {
        error = "give a song, or a bank for live input";
        return false;
    }
    try {
        image = bankOnlyImage(loadBank(bankPath), error);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return !image.empty();
}

std::vector<std::string> SongSource::files() const {
    std::vector<std::string> paths;
    if (!songPath.empty() && songPath != "-") paths.push_back(songPath);
    // With a song that is not MIDI the bank is left out, so saving the bank causes no reload.
    if (!bankPath.empty() && (songPath.empty() || isMidi())) paths.push_back(bankPath);
    return paths;
}

bool FileWatch::open(const std::vector<std::string>& paths, std::string& error) {
    close();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error = std::string("cannot watch the files: ") + std::strerror(errno);
        return false;
    }
    for (const std::string& path : paths) {
        // The folder is watched because many programs save by renaming a new file over the old
        // one, and a watch on the file itself would stay with the old one. Two paths in one folder
        // get the same descriptor, which is then stored twice.
        int wd = inotify_add_watch(fd_, folderOf(path).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
        if (wd < 0) {
            error = path + ": cannot watch: " + std::strerror(errno);
            close();
            return false;
        }
        folders_.push_back(wd);
        names_.push_back(nameOf(path));
    }
    return true;
}

void FileWatch::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folders_.clear();
    names_.clear();
}

bool FileWatch::changed() {
    if (fd_ < 0) return false;
    // A read fails when the next event does not fit, so there is room for 16 events with names of
    // the greatest length.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool hit = false;
    for (;;) {
        ssize_t got = read(fd_, buffer, sizeof buffer);
        // The descriptor does not block, so an empty queue gives -1 here and ends the loop.
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events vary in length with their names; stepping on before the checks below keeps a
            // skipped event from being read again.
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->len == 0 || (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) == 0) continue;
            for (size_t i = 0; i < folders_.size(); ++i)
                if (folders_[i] == event->wd && names_[i] == event->name) hit = true;
        }
    }
    return hit;
}
