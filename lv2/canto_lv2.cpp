// Canto as an LV2 instrument: MIDI in on all 16 channels, stereo out, a bank file property
// that is watched and reloaded, the bank's text in the plugin state, and the 22 master-effect
// bytes as control ports. Parsing and file access happen in the worker, never in run().
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "canto/canto.h"
#include "lv2/canto_lv2.h"

extern const unsigned char defaultBankText[];
extern const unsigned int defaultBankTextSize;

namespace {

constexpr uint32_t noiseSeed = 1;          // as `canto-tool render --seed 1`
constexpr uint32_t checksPerSecond = 2;    // how often the bank file is looked at
constexpr size_t maxPathBytes = 4096;      // with the terminating zero

enum PortIndex : uint32_t {
    controlPort = CANTO_LV2_CONTROL_PORT,
    notifyPort = CANTO_LV2_NOTIFY_PORT,
    leftPort = CANTO_LV2_LEFT_PORT,
    rightPort = CANTO_LV2_RIGHT_PORT,
    firstGlobalPort = CANTO_LV2_FIRST_GLOBAL_PORT,
    portCount = firstGlobalPort + CANTO_GLOBALS_BYTES
};

// A loaded bank: the engine playing it and what the ports and the notify output need. Made
// and freed by the worker (or instantiate and restore); run() only swaps pointers.
struct Sound {
    canto_engine* engine;
    uint8_t bankGlobals[CANTO_GLOBALS_BYTES];   // the bank's own master-effect bytes
    char path[maxPathBytes];                    // the file it came from; "" = none
    Sound* next;                                // in the list of retired sounds
};

// The identity of a file's contents as stat sees it; a save changes at least one field.
struct FileSignature {
    bool exists;
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;

    bool operator==(const FileSignature& o) const {
        if (exists != o.exists) return false;
        if (!exists) return true;
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileSignature signatureOf(const char* path) {
    FileSignature s{};
    struct stat st;
    if (stat(path, &st) != 0) return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    return s;
}

bool readFile(const char* path, std::string& text) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    text.clear();
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Messages from run() to the worker and back. Plain bytes: the host copies them.
enum class WorkKind : uint32_t { loadPath, checkFile, freeSound };
struct WorkRequest {
    WorkKind kind;
    Sound* sound;                 // freeSound: a list linked through next
    char path[maxPathBytes];      // loadPath; only the used part is sent
};
struct WorkReply {
    Sound* sound;                 // a new sound to play, or nullptr
    bool checked;                 // the answer to a checkFile request
};

struct Uris {
    LV2_URID atomPath, atomString, atomResource, atomObject, atomSequence, atomUrid, midiEvent;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID bank, bankText;
};

struct Plugin {
    // Set at instantiate.
    double sampleRate;
    LV2_URID_Map* map;
    LV2_Worker_Schedule* schedule;
    LV2_Log_Logger logger;
    Uris uris;
    LV2_Atom_Forge forge;
    const LV2_Atom_Sequence* control;
    LV2_Atom_Sequence* notify;
    float* left;
    float* right;
    const float* globalPorts[CANTO_GLOBALS_BYTES];

    // The run() thread's.
    Sound* sound;
    Sound* retired;              // swapped out, to be handed to the worker for freeing (a list)
    int32_t applied[CANTO_GLOBALS_BYTES];   // port bytes in force, or CANTO_LV2_FROM_BANK
    uint64_t framesSinceCheck;
    bool checkPending;
    bool tellPath;               // send the bank path on the notify port

    // The worker's: the file being watched.
    char watchedPath[maxPathBytes];
    FileSignature watched;

    // Shared by the worker and save(), which may run at the same time; never run().
    std::mutex textLock;
    std::string bankText;        // the text of the bank playing (or about to)
    std::string bankPath;
};

void mapUris(Uris& u, LV2_URID_Map* map) {
    auto m = [map](const char* uri) { return map->map(map->handle, uri); };
    u.atomPath = m(LV2_ATOM__Path);
    u.atomString = m(LV2_ATOM__String);
    u.atomResource = m(LV2_ATOM__Resource);
    u.atomObject = m(LV2_ATOM__Object);
    u.atomSequence = m(LV2_ATOM__Sequence);
    u.atomUrid = m(LV2_ATOM__URID);
    u.midiEvent = m(LV2_MIDI__MidiEvent);
    u.patchSet = m(LV2_PATCH__Set);
    u.patchGet = m(LV2_PATCH__Get);
    u.patchProperty = m(LV2_PATCH__property);
    u.patchValue = m(LV2_PATCH__value);
    u.bank = m(CANTO_LV2_BANK_URI);
    u.bankText = m(CANTO_LV2_BANK_TEXT_URI);
}

// A sound for the bank text, or nullptr with the reason logged. Not for run().
Sound* makeSound(Plugin* p, const std::string& text, const char* path) {
    canto_engine* e = canto_create(int(p->sampleRate));
    if (!e) {
        lv2_log_error(&p->logger, "Canto: no engine at %.0f Hz\n", p->sampleRate);
        return nullptr;
    }
    canto_set_seed(e, noiseSeed);
    if (canto_load_bank(e, text.data(), text.size()) != CANTO_OK) {
        lv2_log_error(&p->logger, "Canto: %s: %s; the sounds stay as they were\n", path[0] ? path : "bank",
                      canto_last_error(e));
        canto_destroy(e);
        return nullptr;
    }
    Sound* s = new (std::nothrow) Sound{};
    if (!s) {
        canto_destroy(e);
        return nullptr;
    }
    s->engine = e;
    canto_get_globals(e, s->bankGlobals, CANTO_GLOBALS_BYTES);
    std::snprintf(s->path, sizeof s->path, "%s", path);
    return s;
}

// Frees the sound and the ones linked after it.
void freeSound(Sound* s) {
    while (s) {
        Sound* next = s->next;
        canto_destroy(s->engine);
        delete s;
        s = next;
    }
}

// Reads and parses the watched file; a sound on success, nullptr (logged) otherwise.
Sound* loadWatched(Plugin* p) {
    p->watched = signatureOf(p->watchedPath);
    std::string text;
    if (!readFile(p->watchedPath, text)) {
        lv2_log_error(&p->logger, "Canto: cannot read the bank %s; the sounds stay as they were\n", p->watchedPath);
        return nullptr;
    }
    Sound* s = makeSound(p, text, p->watchedPath);
    if (s) {
        std::lock_guard<std::mutex> hold(p->textLock);
        p->bankText = std::move(text);
        p->bankPath = p->watchedPath;
    }
    return s;
}

// The master-effect bytes the ports ask for over the bank's own.
void applyGlobals(Plugin* p) {
    uint8_t bytes[CANTO_GLOBALS_BYTES];
    for (int32_t i = 0; i < CANTO_GLOBALS_BYTES; ++i)
        bytes[i] = p->applied[i] < 0 ? p->sound->bankGlobals[i] : uint8_t(p->applied[i]);
    canto_set_globals(p->sound->engine, bytes, CANTO_GLOBALS_BYTES);
}

// Port value to byte: nearest integer within 0..127, or the bank's below -0.5.
int32_t portByte(float value) {
    if (!(value >= -0.5f)) return CANTO_LV2_FROM_BANK;
    if (value >= 127.0f) return 127;
    return int32_t(std::lround(value));
}

void readGlobalPorts(Plugin* p, bool force) {
    bool changed = force;
    for (int32_t i = 0; i < CANTO_GLOBALS_BYTES; ++i) {
        int32_t b = p->globalPorts[i] ? portByte(*p->globalPorts[i]) : CANTO_LV2_FROM_BANK;
        if (b != p->applied[i]) {
            p->applied[i] = b;
            changed = true;
        }
    }
    if (!changed) return;
    bool any = false;
    for (int32_t v : p->applied) any |= v >= 0;
    // All at the bank's values after a fresh load: nothing to do, the engine has them.
    if (any || !force) applyGlobals(p);
}

void writePathMessage(Plugin* p) {
    const Uris& u = p->uris;
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&p->forge, 0);
    lv2_atom_forge_object(&p->forge, &frame, 0, u.patchSet);
    lv2_atom_forge_key(&p->forge, u.patchProperty);
    lv2_atom_forge_urid(&p->forge, u.bank);
    lv2_atom_forge_key(&p->forge, u.patchValue);
    lv2_atom_forge_path(&p->forge, p->sound->path, uint32_t(std::strlen(p->sound->path)));
    lv2_atom_forge_pop(&p->forge, &frame);
}

// A patch:Set of the bank property: hands the path to the worker.
void requestLoad(Plugin* p, const LV2_Atom_Object* object) {
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, p->uris.patchProperty, &property, p->uris.patchValue, &value, 0);
    if (!property || property->type != p->uris.atomUrid ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != p->uris.bank)
        return;
    if (!value || value->type != p->uris.atomPath || value->size == 0 || value->size >= maxPathBytes) return;
    WorkRequest request;
    request.kind = WorkKind::loadPath;
    request.sound = nullptr;
    std::memcpy(request.path, LV2_ATOM_BODY_CONST(value), value->size);
    request.path[value->size - 1] = 0;
    const uint32_t size = uint32_t(offsetof(WorkRequest, path) + value->size);
    p->schedule->schedule_work(p->schedule->handle, size, &request);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Log* log = nullptr;
    for (int32_t i = 0; features && features[i]; ++i) {
        if (!std::strcmp(features[i]->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(features[i]->data);
        else if (!std::strcmp(features[i]->URI, LV2_WORKER__schedule))
            schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
        else if (!std::strcmp(features[i]->URI, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(features[i]->data);
    }
    if (!map || !schedule) return nullptr;
    if (!(rate >= CANTO_MIN_SAMPLE_RATE && rate <= CANTO_MAX_SAMPLE_RATE) || rate != std::floor(rate)) return nullptr;

    Plugin* p = new (std::nothrow) Plugin{};
    if (!p) return nullptr;
    p->sampleRate = rate;
    p->map = map;
    p->schedule = schedule;
    lv2_log_logger_init(&p->logger, map, log);
    mapUris(p->uris, map);
    lv2_atom_forge_init(&p->forge, map);
    for (int32_t& v : p->applied) v = CANTO_LV2_FROM_BANK;
    p->bankText.assign(reinterpret_cast<const char*>(defaultBankText), defaultBankTextSize);
    p->sound = makeSound(p, p->bankText, "");
    if (!p->sound) {
        delete p;
        return nullptr;
    }
    return p;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Plugin* p = static_cast<Plugin*>(handle);
    switch (port) {
    case controlPort: p->control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case notifyPort: p->notify = static_cast<LV2_Atom_Sequence*>(data); break;
    case leftPort: p->left = static_cast<float*>(data); break;
    case rightPort: p->right = static_cast<float*>(data); break;
    default:
        if (port >= firstGlobalPort && port < portCount)
            p->globalPorts[port - firstGlobalPort] = static_cast<const float*>(data);
    }
}

void run(LV2_Handle handle, uint32_t frames) {
    Plugin* p = static_cast<Plugin*>(handle);
    const Uris& u = p->uris;

    if (p->retired) {
        WorkRequest request{WorkKind::freeSound, p->retired, {}};
        if (p->schedule->schedule_work(p->schedule->handle, uint32_t(offsetof(WorkRequest, path)), &request) ==
            LV2_WORKER_SUCCESS)
            p->retired = nullptr;
    }

    LV2_Atom_Forge_Frame notifyFrame;
    if (p->notify) {
        lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), p->notify->atom.size);
        lv2_atom_forge_sequence_head(&p->forge, &notifyFrame, 0);
    }

    readGlobalPorts(p, false);

    canto_engine* e = p->sound->engine;
    if (p->control) {
        LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
            const uint32_t at = ev->time.frames < 0 ? 0 : uint32_t(ev->time.frames);
            if (ev->body.type == u.midiEvent) {
                // Messages the engine refuses (cut short, or the queue full) are dropped; the
                // sustain pedal is the engine's to hold.
                canto_send_midi(e, at < frames ? at : (frames ? frames - 1 : 0),
                                reinterpret_cast<const uint8_t*>(ev + 1), ev->body.size);
            } else if (ev->body.type == u.atomObject || ev->body.type == u.atomResource) {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
                if (object->body.otype == u.patchSet) requestLoad(p, object);
                else if (object->body.otype == u.patchGet) p->tellPath = true;
            }
        }
    }

    if (p->left && p->right) canto_render_f32_split(e, p->left, p->right, frames);

    p->framesSinceCheck += frames;
    if (!p->checkPending && p->framesSinceCheck * checksPerSecond >= uint64_t(p->sampleRate)) {
        WorkRequest request{WorkKind::checkFile, nullptr, {}};
        if (p->schedule->schedule_work(p->schedule->handle, uint32_t(offsetof(WorkRequest, path)), &request) ==
            LV2_WORKER_SUCCESS)
            p->checkPending = true;
        p->framesSinceCheck = 0;
    }

    if (p->notify) {
        if (p->tellPath) {
            writePathMessage(p);
            p->tellPath = false;
        }
        lv2_atom_forge_pop(&p->forge, &notifyFrame);
    }
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle target,
                       uint32_t size, const void* data) {
    Plugin* p = static_cast<Plugin*>(handle);
    if (size < offsetof(WorkRequest, path) || size > sizeof(WorkRequest)) return LV2_WORKER_ERR_UNKNOWN;
    WorkRequest request;
    std::memcpy(&request, data, size);
    Sound* made = nullptr;
    switch (request.kind) {
    case WorkKind::freeSound: freeSound(request.sound); return LV2_WORKER_SUCCESS;
    case WorkKind::loadPath:
        if (size <= offsetof(WorkRequest, path)) return LV2_WORKER_ERR_UNKNOWN;
        request.path[size - offsetof(WorkRequest, path) - 1] = 0;
        std::snprintf(p->watchedPath, sizeof p->watchedPath, "%s", request.path);
        made = loadWatched(p);
        break;
    case WorkKind::checkFile:
        // The answer also clears checkPending, so it is sent whatever the check finds.
        if (p->watchedPath[0] && !(signatureOf(p->watchedPath) == p->watched)) {
            if (signatureOf(p->watchedPath).exists) made = loadWatched(p);
            else p->watched = signatureOf(p->watchedPath);
        }
        {
            WorkReply reply{made, true};
            if (respond(target, sizeof reply, &reply) != LV2_WORKER_SUCCESS) freeSound(made);
        }
        return LV2_WORKER_SUCCESS;
    }
    if (made) {
        WorkReply reply{made, false};
        if (respond(target, sizeof reply, &reply) != LV2_WORKER_SUCCESS) freeSound(made);
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
    Plugin* p = static_cast<Plugin*>(handle);
    if (size != sizeof(WorkReply)) return LV2_WORKER_ERR_UNKNOWN;
    WorkReply reply;
    std::memcpy(&reply, data, sizeof reply);
    if (reply.checked) p->checkPending = false;
    if (!reply.sound) return LV2_WORKER_SUCCESS;
    p->sound->next = p->retired;
    p->retired = p->sound;
    p->sound = reply.sound;
    readGlobalPorts(p, true);
    p->tellPath = true;
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const* features) {
    Plugin* p = static_cast<Plugin*>(handle);
    LV2_State_Map_Path* mapPath = nullptr;
    LV2_State_Free_Path* freePath = nullptr;
    for (int32_t i = 0; features && features[i]; ++i) {
        if (!std::strcmp(features[i]->URI, LV2_STATE__mapPath))
            mapPath = static_cast<LV2_State_Map_Path*>(features[i]->data);
        else if (!std::strcmp(features[i]->URI, LV2_STATE__freePath))
            freePath = static_cast<LV2_State_Free_Path*>(features[i]->data);
    }
    std::string text, path;
    {
        std::lock_guard<std::mutex> hold(p->textLock);
        text = p->bankText;
        path = p->bankPath;
    }
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    store(state, p->uris.bankText, text.c_str(), text.size() + 1, p->uris.atomString, flags);
    if (!path.empty()) {
        char* mapped = mapPath ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
        const char* stored = mapped ? mapped : path.c_str();
        store(state, p->uris.bank, stored, std::strlen(stored) + 1, p->uris.atomPath, flags);
        if (mapped) {
            if (freePath) freePath->free_path(freePath->handle, mapped);
            else std::free(mapped);
        }
    }
    return LV2_STATE_SUCCESS;
}

// Restoring never overlaps run() or the worker: the new sound goes in at once.
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const* features) {
    Plugin* p = static_cast<Plugin*>(handle);
    LV2_State_Map_Path* mapPath = nullptr;
    LV2_State_Free_Path* freePath = nullptr;
    for (int32_t i = 0; features && features[i]; ++i) {
        if (!std::strcmp(features[i]->URI, LV2_STATE__mapPath))
            mapPath = static_cast<LV2_State_Map_Path*>(features[i]->data);
        else if (!std::strcmp(features[i]->URI, LV2_STATE__freePath))
            freePath = static_cast<LV2_State_Free_Path*>(features[i]->data);
    }
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* text = retrieve(state, p->uris.bankText, &size, &type, &flags);
    if (!text || type != p->uris.atomString || size == 0) return LV2_STATE_ERR_NO_PROPERTY;
    std::string bankText(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size));

    std::string path;
    const void* stored = retrieve(state, p->uris.bank, &size, &type, &flags);
    if (stored && type == p->uris.atomPath && size > 0) {
        std::string abstract(static_cast<const char*>(stored), strnlen(static_cast<const char*>(stored), size));
        char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, abstract.c_str()) : nullptr;
        path = absolute ? absolute : abstract;
        if (absolute) {
            if (freePath) freePath->free_path(freePath->handle, absolute);
            else std::free(absolute);
        }
    }
    if (path.size() >= maxPathBytes) path.clear();

    Sound* s = makeSound(p, bankText, path.c_str());
    if (!s) return LV2_STATE_ERR_UNKNOWN;
    // The saved text wins over the file as it is now; the next save of the file reloads it.
    std::snprintf(p->watchedPath, sizeof p->watchedPath, "%s", path.c_str());
    p->watched = signatureOf(p->watchedPath);
    {
        std::lock_guard<std::mutex> hold(p->textLock);
        p->bankText = std::move(bankText);
        p->bankPath = path;
    }
    freeSound(p->retired);
    p->retired = nullptr;
    freeSound(p->sound);
    p->sound = s;
    readGlobalPorts(p, true);
    p->tellPath = true;
    return LV2_STATE_SUCCESS;
}

void cleanup(LV2_Handle handle) {
    Plugin* p = static_cast<Plugin*>(handle);
    freeSound(p->retired);
    freeSound(p->sound);
    delete p;
}

const void* extensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (!std::strcmp(uri, LV2_WORKER__interface)) return &worker;
    if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
    return nullptr;
}

const LV2_Descriptor descriptor = {CANTO_LV2_URI, instantiate, connectPort, nullptr, run, nullptr, cleanup,
                                   extensionData};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
