// canto-tool play's MIDI input over RtMidi: JACK first (when a server runs), then ALSA.
#include "tools/midi_input.h"

#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tools/play_session.h"

namespace {

constexpr const char* clientName = "canto-tool play";
constexpr const char* portName = "in";
constexpr const char* sequencerDevice = "/dev/snd/seq";

void onMessage(double, std::vector<unsigned char>* message, void* context) {
    if (message == nullptr || message->empty()) return;
    uint8_t status = (*message)[0];
    // Channel messages only; system messages (and the engine's 0xFF reset) stay out.
    if (status < 0x80 || status >= 0xF0) return;
    uint8_t data1 = message->size() > 1 ? (*message)[1] : 0;
    uint8_t data2 = message->size() > 2 ? (*message)[2] : 0;
    if ((status & 0xF0) == 0x80) {   // the engine takes velocity-0 note-ons as note-offs too
        status = uint8_t(0x90 | (status & 0x0F));
        data2 = 0;
    }
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    static_cast<MidiQueue*>(context)->push(status, data1, data2, now);
}

void quiet(const char*) {}

// Whether a JACK server runs, asked without letting the library print or start one (RtMidi
// would print its own warning when there is none).
bool jackServerRuns() {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_client_t* client = jack_client_open("canto-tool probe", JackNoStartServer, nullptr);
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

// RtMidi reports problems through this instead of printing them.
void onError(RtMidiError::Type, const std::string& text, void* context) {
    *static_cast<std::string*>(context) = text;
}

} // namespace

struct MidiInput::Port {
    std::unique_ptr<RtMidiIn> in;
    std::string lastError;
};

MidiInput::MidiInput() = default;

bool MidiInput::open(const std::string& port, MidiQueue& queue, std::string& error) {
    close();
    std::string tried;
    for (RtMidi::Api api : {RtMidi::UNIX_JACK, RtMidi::LINUX_ALSA}) {
        // Without the sequencer device the ALSA library would print its own complaint.
        if (api == RtMidi::LINUX_ALSA && access(sequencerDevice, R_OK | W_OK) != 0) {
            tried += std::string(tried.empty() ? "" : "; ") + "alsa: no " + sequencerDevice;
            continue;
        }
        if (api == RtMidi::UNIX_JACK && !jackServerRuns()) {
            tried += std::string(tried.empty() ? "" : "; ") + "jack: no server running";
            continue;
        }
        auto candidate = std::make_unique<Port>();
        try {
            candidate->in = std::make_unique<RtMidiIn>(api, clientName);
            candidate->in->setErrorCallback(onError, &candidate->lastError);
            std::string apiName = RtMidi::getApiName(api);
            unsigned int count = candidate->in->getPortCount();
            if (!candidate->lastError.empty()) {
                tried += (tried.empty() ? "" : "; ") + apiName + ": " + candidate->lastError;
                continue;
            }
            candidate->in->setCallback(onMessage, &queue);
            candidate->in->ignoreTypes(true, true, true);
            if (port.empty()) {
                candidate->in->openVirtualPort(portName);
                description_ = apiName + ": " + clientName + ":" + portName;
            } else {
                unsigned int match = count;
                for (unsigned int i = 0; i < count && match == count; ++i)
                    if (candidate->in->getPortName(i).find(port) != std::string::npos) match = i;
                if (match == count) {
                    // The sources there are, so the next try can name one.
                    std::string sources;
                    for (unsigned int i = 0; i < count; ++i)
                        sources += (i == 0 ? "" : ", ") + candidate->in->getPortName(i);
                    tried += (tried.empty() ? "" : "; ") + apiName + ": no source port named like '" + port + "' (" +
                             (count == 0 ? "there is none" : "there are: " + sources) + ")";
                    continue;
                }
                description_ = apiName + ": " + candidate->in->getPortName(match);
                candidate->in->openPort(match, portName);
            }
            if (!candidate->lastError.empty()) {
                tried += (tried.empty() ? "" : "; ") + apiName + ": " + candidate->lastError;
                continue;
            }
            port_ = std::move(candidate);
            return true;
        } catch (const RtMidiError& e) {
            tried += (tried.empty() ? "" : "; ") + std::string(RtMidi::getApiName(api)) + ": " + e.getMessage();
        }
    }
    error = "no MIDI input (" + tried + ")";
    return false;
}

void MidiInput::close() {
    if (port_ && port_->in) port_->in->closePort();
    port_.reset();
    description_.clear();
}

MidiInput::~MidiInput() { close(); }
