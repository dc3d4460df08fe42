// Live MIDI input for canto-tool play: one input port (JACK MIDI or the ALSA sequencer, through
// RtMidi) whose channel messages go to the render callback's queue.
#pragma once
#include <memory>
#include <string>

class MidiQueue;

class MidiInput {
public:
    // port "": a port of our own that senders connect to; otherwise the first source port whose
    // name contains port is connected. False with error set (one line) when that fails.
    MidiInput();
    bool open(const std::string& port, MidiQueue& queue, std::string& error);
    void close();
    const std::string& description() const { return description_; }   // "jack: canto-tool play:in"
    ~MidiInput();

private:
    struct Port;
    std::unique_ptr<Port> port_;
    std::string description_;
};
