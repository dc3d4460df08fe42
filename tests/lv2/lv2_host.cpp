// The tests' LV2 host: lilv for discovery, instances and state; features written here.
#include "tests/lv2/lv2_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

namespace {

// Hosts an LV2 plugin in-process and turns a traced song into timed MIDI messages. Lv2World owns
// the lilv world and the URID table, so it must outlive the instances that refer to it.
// Lv2Instance hands the plugin its features, connects the ports and then works block by block:
// run() forges queued patch messages and MIDI into the control buffer, runs the plugin, reads the
// notify buffer, and only then serves the worker queues. Control values live in one vector shared
// by the ports, setControl() and the two state callbacks.
constexpr size_t atomBufferBytes = 1 << 16;   // per atom port and block

LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) { return static_cast<Lv2World*>(handle)->map(uri); }

const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    return static_cast<const Lv2World*>(handle)->unmap(urid);
}

// Context for lilv's state callbacks. value is the storage portValue() returns a pointer to, so
// the struct must live until lilv has finished with the call.
struct PortValues {
    const LilvPlugin* plugin;
    Lv2World* world;
    const std::vector<float>* controls;
    float value;
};

const void* portValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
    auto* values = static_cast<PortValues*>(user);
    LilvNode* name = lilv_new_string(values->world->world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(values->plugin, name);
    lilv_node_free(name);
    *size = 0;
    *type = 0;
    // A null result with size and type 0 tells lilv that there is no value for this symbol.
    if (!port) return nullptr;
    values->value = (*values->controls)[lilv_port_get_index(values->plugin, port)];
    *size = sizeof(float);
    *type = values->world->map(LV2_ATOM__Float);
    return &values->value;
}

// Writes a restored value into the host's control vector, not into the plugin. The port is
// connected to that element, so the plugin sees it at its next run. Values that are not a float,
// and unknown symbols, are ignored.
void setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
    auto* values = static_cast<PortValues*>(user);
    if (size != sizeof(float) || type != values->world->map(LV2_ATOM__Float)) return;
    LilvNode* name = lilv_new_string(values->world->world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(values->plugin, name);
    lilv_node_free(name);
    if (port) {
        // The pointer is const because saving only reads through it. The vector behind it is a
        // non-const member of the instance, so writing here is well defined.
        auto& controls = const_cast<std::vector<float>&>(*values->controls);
        std::memcpy(&controls[lilv_port_get_index(values->plugin, port)], value, sizeof(float));
    }
}

std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    // The exit status is known only after the pipe is closed. Output of a command that failed is
    // dropped whole, so callers get an empty string instead of a partial trace.
    return pclose(pipe) == 0 ? out : std::string();
}

} // namespace

std::vector<SongEvent> songEvents(const std::string& tool, const std::string& image, double rateScale) {
    std::vector<SongEvent> events;
    std::istringstream lines(commandOutput("'" + tool + "' trace '" + image + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        uint64_t frame;
        uint32_t time;
        fields >> frame >> time;
        // A scale of 1 skips the trip through double, which holds integers exactly only up to
        // 2^53. Otherwise the cast truncates: frame 1001 at 0.5 gives 500.
        if (rateScale != 1.0) frame = uint64_t(double(frame) * rateScale);
        std::vector<uint8_t> bytes;
        std::string hex;
        while (fields >> hex) bytes.push_back(uint8_t(std::stoi(hex, nullptr, 16)));
        uint8_t status = 0;
        // Splits the line's bytes into messages. 90 3C 64 40 5A gives 90 3C 64 and 90 40 5A: the
        // second has no status byte of its own, so it takes the last one seen. An FD where a
        // message would begin ends the line; status starts afresh on the next.
        for (size_t i = 0; i < bytes.size() && bytes[i] != 0xFD;) {
            if (bytes[i] & 0x80) status = bytes[i++];
            // Program change (Cx) and channel pressure (Dx) carry one data byte, the other channel
            // messages two.
            const size_t length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            SongEvent e{frame, {status}};
            for (size_t k = 0; k < length && i < bytes.size(); ++k) e.bytes.push_back(bytes[i++]);
            events.push_back(e);
        }
    }
    return events;
}

Lv2World::Lv2World() : world(lilv_world_new()) {
    lilv_world_load_all(world);
    // Both features carry this as their handle, so the world has to stay at one address, which is
    // why it cannot be copied.
    mapFeature = {this, mapUri};
    unmapFeature = {this, unmapUri};
}

Lv2World::~Lv2World() { lilv_world_free(world); }

// The node serves only for the lookup. The returned plugin belongs to the world and must not be
// freed by the caller.
const LilvPlugin* Lv2World::plugin(const char* uri) const {
    LilvNode* node = lilv_new_uri(world, uri);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    return p;
}

LV2_URID Lv2World::map(const char* uri) {
    auto it = ids_.find(uri);
    if (it != ids_.end()) return it->second;
    names_.emplace_back(uri);
    // The id is taken after the append, so the first URI gets 1 and 0 stays free, as LV2 reserves
    // it for "no URID". unmap() undoes this with names_[urid - 1].
    const LV2_URID id = LV2_URID(names_.size());
    ids_.emplace(uri, id);
    return id;
}

const char* Lv2World::unmap(LV2_URID urid) const {
    return urid >= 1 && urid <= names_.size() ? names_[urid - 1].c_str() : nullptr;
}

Lv2Instance::Lv2Instance(Lv2World& world, const LilvPlugin* plugin, double sampleRate)
    : world_(world), plugin_(plugin), instance_(nullptr), worker_(nullptr) {
    // The feature structs are members because the plugin may keep these pointers for its whole
    // life. They must be filled before lilv_plugin_instantiate(), which passes them on.
    schedule_ = {this, scheduleWork};
    log_ = {this, logPrintf, logVprintf};
    mapFeature_ = {LV2_URID__map, &world.mapFeature};
    unmapFeature_ = {LV2_URID__unmap, &world.unmapFeature};
    scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
    logFeature_ = {LV2_LOG__log, &log_};
    features_[0] = &mapFeature_;
    features_[1] = &unmapFeature_;
    features_[2] = &scheduleFeature_;
    features_[3] = &logFeature_;
    // LV2 feature arrays end with a null pointer.
    features_[4] = nullptr;
    lv2_atom_forge_init(&forge_, &world.mapFeature);

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    // Sized once, by port index. Control ports are connected to addresses inside this vector, so
    // it must not be resized afterwards.
    controls_.assign(ports, 0.0f);
    std::vector<float> minimum(ports), maximum(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    // lilv reports NaN for a port without a default. NaN is not equal to itself, so such ports
    // keep 0.
    for (uint32_t i = 0; i < ports; ++i)
        if (defaults[i] == defaults[i]) controls_[i] = defaults[i];

    instance_ = lilv_plugin_instantiate(plugin, sampleRate, features_);
    if (!instance_) return;
    worker_ = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));

    // 65536 / 8 = 8192 elements of uint64_t, which gives the 8-byte alignment that atoms need.
    controlBuffer_.assign(atomBufferBytes / 8, 0);
    notifyBuffer_.assign(atomBufferBytes / 8, 0);
    LilvNode* audio = lilv_new_uri(world.world, LILV_URI_AUDIO_PORT);
    LilvNode* atom = lilv_new_uri(world.world, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri(world.world, LILV_URI_INPUT_PORT);
    LilvNode* control = lilv_new_uri(world.world, LILV_URI_CONTROL_PORT);
    // Audio ports are told apart by order alone: the first by index is left, the next is right.
    bool leftSeen = false;
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool in = lilv_port_is_a(plugin, port, input);
        if (lilv_port_is_a(plugin, port, atom)) {
            if (in) controlIndex_ = i;
            else notifyIndex_ = i;
        } else if (lilv_port_is_a(plugin, port, audio)) {
            (leftSeen ? rightIndex_ : leftIndex_) = i;
            leftSeen = true;
        } else if (lilv_port_is_a(plugin, port, control)) {
            lilv_instance_connect_port(instance_, i, &controls_[i]);
        }
    }
    lilv_node_free(audio);
    lilv_node_free(atom);
    lilv_node_free(input);
    lilv_node_free(control);
    // The atom buffers keep their size, so connecting them once is enough. The audio ports are
    // connected in run(), where the block size is known.
    lilv_instance_connect_port(instance_, controlIndex_, controlBuffer_.data());
    lilv_instance_connect_port(instance_, notifyIndex_, notifyBuffer_.data());
    lilv_instance_activate(instance_);
}

Lv2Instance::~Lv2Instance() {
    // Null when the plugin refused to instantiate; then there is nothing to deactivate or free.
    if (!instance_) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

// Stores the value where the connected port reads it, so it takes effect at the next run(). An
// unknown symbol is ignored without notice.
void Lv2Instance::setControl(const char* symbol, float value) {
    LilvNode* name = lilv_new_string(world_.world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, name);
    lilv_node_free(name);
    if (port) controls_[lilv_port_get_index(plugin_, port)] = value;
}

void Lv2Instance::setPath(const char* property, const std::string& path) {
    pending_.push_back({true, world_.map(property), path});
}

void Lv2Instance::getProperty(const char* property) { pending_.push_back({false, world_.map(property), {}}); }

void Lv2Instance::run(uint32_t frames, const std::vector<MidiEvent>& events, std::vector<float>& left,
                      std::vector<float>& right) {
    // Rewinds the forge to the start of the buffer, overwriting the previous block's sequence.
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(controlBuffer_.data()), atomBufferBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
    for (const PatchMessage& m : pending_) {
        LV2_Atom_Forge_Frame object;
        // Time 0 puts the queued messages ahead of the MIDI, which keeps the sequence in ascending
        // time order.
        lv2_atom_forge_frame_time(&forge_, 0);
        lv2_atom_forge_object(&forge_, &object, 0, world_.map(m.set ? LV2_PATCH__Set : LV2_PATCH__Get));
        lv2_atom_forge_key(&forge_, world_.map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge_, m.property);
        if (m.set) {
            lv2_atom_forge_key(&forge_, world_.map(LV2_PATCH__value));
            lv2_atom_forge_path(&forge_, m.path.c_str(), uint32_t(m.path.size() + 1));
        }
        // Each write adds to the size of every frame still open in the forge. Without this pop,
        // the next event would be counted as part of this object.
        lv2_atom_forge_pop(&forge_, &object);
    }
    pending_.clear();
    const LV2_URID midi = world_.map(LV2_MIDI__MidiEvent);
    for (const MidiEvent& e : events) {
        lv2_atom_forge_frame_time(&forge_, e.frame);
        lv2_atom_forge_atom(&forge_, uint32_t(e.bytes.size()), midi);
        // The write pads the body to 8 bytes, so the next event starts aligned.
        lv2_atom_forge_write(&forge_, e.bytes.data(), uint32_t(e.bytes.size()));
    }
    lv2_atom_forge_pop(&forge_, &sequence);

    auto* notify = reinterpret_cast<LV2_Atom*>(notifyBuffer_.data());
    // LV2's convention for an atom output: before the run, the host states the room as a Chunk,
    // here 65536 - 8 = 65528 bytes. If the plugin writes no sequence, the type stays Chunk and
    // readNotify() returns at once.
    notify->type = world_.map(LV2_ATOM__Chunk);
    notify->size = atomBufferBytes - sizeof(LV2_Atom);

    leftBlock_.assign(frames, 0.0f);
    rightBlock_.assign(frames, 0.0f);
    // Reconnected for each block because assign() may move the storage when frames grows.
    lilv_instance_connect_port(instance_, leftIndex_, leftBlock_.data());
    lilv_instance_connect_port(instance_, rightIndex_, rightBlock_.data());
    lilv_instance_run(instance_, frames);
    // Comes before the worker, so an announcement prompted by a worker's answer is seen after the
    // next run at the earliest.
    readNotify();
    left.insert(left.end(), leftBlock_.begin(), leftBlock_.end());
    right.insert(right.end(), rightBlock_.begin(), rightBlock_.end());

    // The worker, then its answers, before the next block: what a host does offline.
    std::vector<std::vector<uint8_t>> work;
    // Swapping empties the member queue first. A request scheduled while these are served then
    // waits for the next run() and cannot invalidate the loop.
    work.swap(requests_);
    for (const auto& r : work)
        worker_->work(lilv_instance_get_handle(instance_), respond, this, uint32_t(r.size()), r.data());
    std::vector<std::vector<uint8_t>> answers;
    answers.swap(replies_);
    for (const auto& r : answers) worker_->work_response(lilv_instance_get_handle(instance_), uint32_t(r.size()), r.data());
    if (worker_->end_run) worker_->end_run(lilv_instance_get_handle(instance_));
}

void Lv2Instance::readNotify() {
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notifyBuffer_.data());
    if (sequence->atom.type != world_.map(LV2_ATOM__Sequence)) return;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, ev) {
        if (ev->body.type != world_.map(LV2_ATOM__Object)) continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (object->body.otype != world_.map(LV2_PATCH__Set)) continue;
        const LV2_Atom* value = nullptr;
        // value stays null when the object lacks the key; the closing 0 ends the argument list.
        // The property is not looked at, so a Set with a path counts whichever property it names.
        lv2_atom_object_get(object, world_.map(LV2_PATCH__value), &value, 0);
        if (value && value->type == world_.map(LV2_ATOM__Path))
            announced.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
    }
}

// Only queues the request; run() passes it to the worker after the audio. The bytes are copied
// because the plugin's data need not outlast the call.
LV2_Worker_Status Lv2Instance::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
    auto* self = static_cast<Lv2Instance*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    self->requests_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Instance::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    auto* self = static_cast<Lv2Instance*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    self->replies_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

int Lv2Instance::logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = logVprintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}

int Lv2Instance::logVprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap) {
    auto* self = static_cast<Lv2Instance*>(handle);
    char text[2048];
    // Text over 2047 characters is cut to fit, while n is still the full length, as printf-style
    // callers expect.
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    const char* name = self->world_.unmap(type);
    // An unknown type is logged as an empty string, since a std::string cannot be built from a
    // null pointer.
    self->log.push_back({name ? name : "", text});
    return n;
}

// Goes through the file on purpose: the state taken from the instance is freed and the one parsed
// from state.ttl is returned. The caller frees it with lilv_state_free(). Null means that taking,
// saving or reading failed.
LilvState* Lv2Instance::saveState(const std::string& dir) {
    PortValues values{plugin_, &world_, &controls_, 0.0f};
    LilvState* state = lilv_state_new_from_instance(plugin_, instance_, &world_.mapFeature, nullptr, dir.c_str(),
                                                    dir.c_str(), dir.c_str(), portValue, &values, 0, features_);
    if (!state) return nullptr;
    const int saved = lilv_state_save(world_.world, &world_.mapFeature, &world_.unmapFeature, state, nullptr,
                                      dir.c_str(), "state.ttl");
    lilv_state_free(state);
    if (saved != 0) return nullptr;
    const std::string file = dir + "/state.ttl";
    return lilv_state_new_from_file(world_.world, &world_.mapFeature, nullptr, file.c_str());
}

// Port values come back through setPortValue(), the plugin's own data through its state interface.
// The caller keeps ownership of state.
void Lv2Instance::restoreState(const LilvState* state) {
    PortValues values{plugin_, &world_, &controls_, 0.0f};
    lilv_state_restore(state, instance_, setPortValue, &values, 0, features_);
}
