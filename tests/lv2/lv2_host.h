// A small LV2 host on lilv for the plugin's tests and benchmark: it finds plugins on LV2_PATH,
// maps URIDs, runs the worker in step with run() (as hosts do when rendering offline), keeps
// what the plugin logs, and saves and restores state through lilv.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

// The world: plugins from LV2_PATH and the URID map every instance shares.
class Lv2World {
public:
    Lv2World();
    ~Lv2World();
    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;

    const LilvPlugin* plugin(const char* uri) const;   // nullptr when not found
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;

    LilvWorld* world;
    LV2_URID_Map mapFeature;
    LV2_URID_Unmap unmapFeature;

private:
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::string> names_;   // names_[id - 1]
};

// One MIDI message at a frame of the block it is sent in.
struct MidiEvent {
    uint32_t frame;
    std::vector<uint8_t> bytes;
};

// A MIDI message at a frame counted from the start of a song.
struct SongEvent {
    uint64_t frame;
    std::vector<uint8_t> bytes;
};

// The song image's ticks as `tool trace` prints them (frame, song time, command bytes), the
// commands split into MIDI messages with a status byte each; frames scaled to a rate other
// than the song's with rateScale (frame * rateScale, rounded down). Empty if the trace fails.
std::vector<SongEvent> songEvents(const std::string& tool, const std::string& image, double rateScale = 1.0);

// One plugin instance with its ports, worker and log.
class Lv2Instance {
public:
    // nullptr instance() when the plugin refuses to instantiate (a rate it does not take).
    Lv2Instance(Lv2World& world, const LilvPlugin* plugin, double sampleRate);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    LilvInstance* instance() const { return instance_; }

    // Control port by symbol (the host's value the plugin reads at every run).
    void setControl(const char* symbol, float value);

    // Queues a patch:Set of property to a path for the next run, at its first frame.
    void setPath(const char* property, const std::string& path);
    void getProperty(const char* property);   // patch:Get, for the next run

    // Runs one block with these MIDI events (ascending frames) and the queued messages, then
    // the worker for what the plugin scheduled, then the worker's answers. Appends the block's
    // audio to left and right.
    void run(uint32_t frames, const std::vector<MidiEvent>& events, std::vector<float>& left,
             std::vector<float>& right);

    // The paths the plugin announced on its notify port (patch:Set of property), in order.
    std::vector<std::string> announced;
    // What the plugin logged, as type URI and text.
    struct LogLine {
        std::string type;
        std::string text;
    };
    std::vector<LogLine> log;

    // A state of the instance saved to dir/name.ttl and read back from there, as a host
    // saves and reopens a session; restoring applies it to another instance.
    LilvState* saveState(const std::string& dir);
    void restoreState(const LilvState* state);

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
    static int logVprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap);
    void readNotify();

    Lv2World& world_;
    const LilvPlugin* plugin_;
    LilvInstance* instance_;
    const LV2_Worker_Interface* worker_;
    LV2_Worker_Schedule schedule_;
    LV2_Log_Log log_;
    LV2_Feature mapFeature_, unmapFeature_, scheduleFeature_, logFeature_;
    const LV2_Feature* features_[5];
    std::vector<std::vector<uint8_t>> requests_, replies_;
    std::vector<float> controls_;   // by port index
    std::vector<uint64_t> controlBuffer_, notifyBuffer_;   // atom sequences, 8-byte aligned
    struct PatchMessage {
        bool set;
        LV2_URID property;
        std::string path;
    };
    std::vector<PatchMessage> pending_;
    std::vector<float> leftBlock_, rightBlock_;
    uint32_t controlIndex_, notifyIndex_, leftIndex_, rightIndex_;
    LV2_Atom_Forge forge_;
};
