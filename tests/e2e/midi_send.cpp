// A small JACK MIDI sender for the end-to-end checks: connects to the first input port whose
// name contains PORT and sends the given channel messages at their times.
// Usage: midi_send PORT SECONDS:HEX[,SECONDS:HEX...]   e.g. midi_send "canto" 0.5:91403c,0.8:914000
#include <RtMidi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Exits with 2 for a wrong argument count or a step without a colon, 1 when no port matches or
// RtMidi reports an error. The whole script is parsed before the port opens, so a rejected one
// sends nothing.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: midi_send PORT SECONDS:HEX[,SECONDS:HEX...]\n");
        return 2;
    }
    struct Step {
        double at;
        std::vector<unsigned char> bytes;
    };
    std::vector<Step> steps;
    std::string script = argv[2];
    for (size_t from = 0; from < script.size();) {
        size_t comma = script.find(',', from);
        std::string step = script.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // Without a further comma, moving to the end of the script ends the loop.
        from = comma == std::string::npos ? script.size() : comma + 1;
        size_t colon = step.find(':');
        if (colon == std::string::npos) return 2;
        Step s{std::stod(step.substr(0, colon)), {}};
        std::string hex = step.substr(colon + 1);
        // Two hex digits make one byte, so 91403c becomes 0x91, 0x40, 0x3c; a lone last digit is
        // dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) s.bytes.push_back((unsigned char)std::stoul(hex.substr(i, 2), nullptr, 16));
        steps.push_back(s);
    }
    try {
        RtMidiOut out(RtMidi::UNIX_JACK, "canto-midi-send");
        // The port count is no valid index, so it stands for "nothing found yet" and lets the loop
        // stop at the first match.
        unsigned int match = out.getPortCount();
        for (unsigned int i = 0; i < out.getPortCount() && match == out.getPortCount(); ++i)
            if (out.getPortName(i).find(argv[1]) != std::string::npos) match = i;
        if (match == out.getPortCount()) {
            std::fprintf(stderr, "midi_send: no port named like '%s'\n", argv[1]);
            return 1;
        }
        out.openPort(match, "out");
        auto start = std::chrono::steady_clock::now();
        for (const Step& s : steps) {
            // Times count from the common start, so sending delays don't add up. Steps go out in
            // script order; one whose time has passed is sent at once.
            std::this_thread::sleep_until(start + std::chrono::duration<double>(s.at));
            out.sendMessage(&s.bytes);
            double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("sent %zu bytes at %.4f s\n", s.bytes.size(), at);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));   // let the last one leave
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "midi_send: %s\n", e.getMessage().c_str());
        return 1;
    }
    return 0;
}
