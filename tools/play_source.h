// Where canto-tool play's song comes from: a song image, or a MIDI file imported in memory
// with a bank or the built-in General MIDI set, and the watch that tells when those files
// have been saved.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SongSource {
    std::string songPath;   // image or MIDI file; "" = none (live input on the bank alone)
    std::string bankPath;   // a MIDI file's ("" = the General MIDI set), or the live input's
    bool sustainPedal = false;   // the MIDI file's pedal holds notes (readMidiFile)

    bool isMidi() const;    // by the file's first bytes, else by its extension
    // The song image, checked; on failure error holds one line ("FILE:LINE: message" where
    // the bank or the MIDI file says where).
    bool load(std::vector<uint8_t>& image, std::string& error) const;
    std::vector<std::string> files() const;   // the files a reload reads
};

// Watches files through inotify on their folders, so saves that write a new file and rename
// it over the old one are seen as well as saves in place.
class FileWatch {
public:
    bool open(const std::vector<std::string>& paths, std::string& error);
    void close();
    int descriptor() const { return fd_; }   // readable when something changed
    // Reads the pending events; true when one of the watched files was written or replaced.
    bool changed();
    ~FileWatch() { close(); }

private:
    int fd_ = -1;
    std::vector<int> folders_;
    std::vector<std::string> names_;   // per watched folder, the file names in it
};
