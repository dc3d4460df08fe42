// General MIDI import: program and drum maps, the built-in set, drums spread over free
// channels and the used sounds numbered into one image.
#include "tools/gm_map.h"

#include <algorithm>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "tools/file_io.h"
#include "tools/gm_data.h"

namespace {

// Program changes carry seven bits: an image holds programs 0..127.
constexpr int32_t imagePrograms = 128;

// Takes the line from the parsed node, so the message points at the entry itself. It does not
// return, which lets callers use a pointer right after testing it.
[[noreturn]] void fail(const std::string& path, const toml::node& node, const std::string& message) {
    throw BankError(path + ":" + std::to_string(node.source().begin.line) + ": " + message);
}

// The limit of three digits comes before std::stoi, which would throw its own exception on a
// number too long for an int. Leading zeros pass, so 7 and 007 name the same entry; +7, 128 and an
// empty key are refused.
int32_t byteKey(std::string_view key, const std::string& path, const toml::node& node, const char* what) {
    const bool digits = !key.empty() && key.size() <= 3 &&
                        std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(std::string(key)) > 127)
        fail(path, node, std::string(what) + " '" + std::string(key) + "' is not 0..127");
    return std::stoi(std::string(key));
}

int32_t byteValue(const toml::node& node, const std::string& path, const std::string& name) {
    const auto* v = node.as_integer();
    if (!v || v->get() < 0 || v->get() > 127) fail(path, node, "'" + name + "' must be an integer 0..127");
    return int32_t(v->get());
}

std::string text(const unsigned char* bytes, unsigned int size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string channelList(const std::vector<int32_t>& channels) {
    std::string out;
    for (size_t i = 0; i < channels.size(); ++i) out += (i ? ", " : "") + std::to_string(channels[i] + 1);
    return out;
}

// Free means without notes: program changes or controllers may still be there. The lowest such
// channel is returned, or -1.
int32_t freeChannel(const ImageWriter::SongData& song) {
    for (int32_t c = 0; c < 16; ++c)
        if (c != drumChannel && c != speechChannel && song.channels[size_t(c)].notes.empty()) return c;
    return -1;
}

// Looks at the first entries only, so both lists must be in time order. A change at the same tick
// as the first note counts as in time: both at 0 give false.
bool playsBeforeProgramChange(const ImageWriter::ChannelEvents& channel) {
    if (channel.notes.empty()) return false;
    return channel.programs.empty() || channel.notes.front().time < channel.programs.front().time;
}

} // namespace

ProgramMap parseProgramMap(std::string_view source, const std::string& path) {
    toml::table root;
    try {
        root = toml::parse(source, path);
    } catch (const toml::parse_error& e) {
        throw BankError(path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
    }
    ProgramMap map;
    for (const auto& [key, node] : root) {
        const auto* table = node.as_table();
        if (key == "programs") {
            if (!table) fail(path, node, "'programs' must be a table of GM = BANK program numbers");
            for (const auto& [gm, value] : *table) {
                const int32_t from = byteKey(gm.str(), path, value, "General MIDI program");
                map.programs[size_t(from)] = byteValue(value, path, "programs." + std::string(gm.str()));
            }
        } else if (key == "drums") {
            if (!table) fail(path, node, "'drums' must be a table of KEY = { program, note }");
            // Set by the table's presence, not by its entries: with an empty [drums],
            // applyProgramMap drops all notes of channel 10.
            map.mapsDrums = true;
            for (const auto& [drumKey, value] : *table) {
                const int32_t k = byteKey(drumKey.str(), path, value, "drum key");
                const auto* entry = value.as_table();
                const std::string name = "drums." + std::string(drumKey.str());
                if (!entry) fail(path, value, "'" + name + "' must be { program = P, note = N }");
                ProgramMap::DrumKey d;
                for (const auto& [field, fieldNode] : *entry) {
                    if (field == "program")
                        d.program = byteValue(fieldNode, path, name + ".program");
                    else if (field == "note")
                        d.note = uint8_t(byteValue(fieldNode, path, name + ".note"));
                    else
                        fail(path, fieldNode, "unknown name '" + name + "." + std::string(field.str()) + "'");
                }
                // byteValue admits no negative number, so -1 here means that the entry names no
                // program. The note may be left out: 38 = { program = 3 } plays note 38.
                if (d.program < 0) fail(path, value, "'" + name + "' has no program");
                if (!entry->get("note")) d.note = uint8_t(k);
                map.drums[size_t(k)] = d;
            }
        } else {
            fail(path, node, "unknown name '" + std::string(key.str()) + "' (a map has [programs] and [drums])");
        }
    }
    return map;
}

ProgramMap loadProgramMap(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readWholeFile(path, bytes, error)) throw BankError(error);
    return parseProgramMap(std::string(bytes.begin(), bytes.end()), inputName(path));
}

// Built at the first call and shared afterwards; the language makes concurrent first calls wait
// for the one that builds it. If parsing throws, the next call tries again.
const SoundSet& generalMidiSet() {
    static const SoundSet set = [] {
        SoundSet s;
        s.sounds = parseBank(text(gmBankText, gmBankTextSize), "gm_bank.toml");
        Bank kit = parseBank(text(gmDrumKitText, gmDrumKitTextSize), "gm_drum_kit.toml");
        for (BankProgram p : kit.programs) {
            // Kit program 3 becomes 131, clear of 0..127. The drum map's entries get the same
            // shift below, except -1, which must go on marking a key without an entry.
            p.number += kitBase;
            s.sounds.programs.push_back(std::move(p));
        }
        s.map = parseProgramMap(text(gmDrumMapText, gmDrumMapTextSize), "gm_drum_map.toml");
        for (ProgramMap::DrumKey& d : s.map.drums)
            if (d.program >= 0) d.program += kitBase;
        return s;
    }();
    return set;
}

// The order matters: notes of the speech channel move first, so that their program changes are
// mapped in the new place and that channel counts as taken when the drums look for room.
void applyProgramMap(ImageWriter::SongData& song, const ProgramMap& map, std::vector<std::string>& notes) {
    auto& channels = song.channels;
    if (!channels[speechChannel].notes.empty()) {
        const int32_t to = freeChannel(song);
        if (to >= 0) {
            std::swap(channels[speechChannel], channels[size_t(to)]);
            notes.push_back("channel 16 (the speech channel) plays on channel " + std::to_string(to + 1));
        }
    }
    for (int32_t c = 0; c < 16; ++c) {
        ImageWriter::ChannelEvents& channel = channels[size_t(c)];
        if (channel.notes.empty() || (c == drumChannel && map.mapsDrums)) continue;
        for (ImageWriter::ValueEvent& p : channel.programs) p.value = uint8_t(map.program(p.value));
        // A General MIDI channel starts on program 0, which the map may send elsewhere.
        if (playsBeforeProgramChange(channel))
            channel.programs.insert(channel.programs.begin(), {0, uint8_t(map.program(0))});
    }

    // Taken out whole so that channel 10 can be filled anew by key; without a drum map, or without
    // notes, it is put back unchanged.
    ImageWriter::ChannelEvents drums = std::move(channels[drumChannel]);
    channels[drumChannel] = {};
    if (!map.mapsDrums || drums.notes.empty()) {
        channels[drumChannel] = std::move(drums);
        return;
    }
    // Drum programs by use, the most used first: it keeps channel 10.
    std::map<int32_t, uint32_t> uses;
    uint32_t unmapped = 0;
    for (const ImageWriter::NoteEvent& n : drums.notes) {
        const ProgramMap::DrumKey& d = map.drums[n.note & 0x7F];
        if (d.program < 0) {
            unmapped += n.velocity != 0;
            continue;
        }
        // Velocity 0 is a release: it adds no use, but its program still gets an entry, so that
        // the lookup in channelOf finds a channel for it.
        if (n.velocity) ++uses[d.program];
        else uses.emplace(d.program, 0);
    }
    const std::string droppedKeys = "dropped " + std::to_string(unmapped) + " drum notes of keys the drum map lacks";
    if (uses.empty()) {
        notes.push_back(droppedKeys);
        return;
    }
    std::vector<std::pair<int32_t, uint32_t>> order(uses.begin(), uses.end());
    // The sort is stable, so programs of equal use stay in ascending order: uses of 4 for 128, 9
    // for 130 and 4 for 131 give 130, 128, 131, and 130 keeps channel 10.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    bool taken[16];
    for (int32_t c = 0; c < 16; ++c)
        taken[c] = c == drumChannel || c == speechChannel || !channels[size_t(c)].notes.empty();
    std::map<int32_t, int32_t> channelOf;
    std::vector<int32_t> merged;
    for (size_t i = 0; i < order.size(); ++i) {
        int32_t to = i == 0 ? drumChannel : -1;
        for (int32_t c = 0; c < 16 && to < 0; ++c)
            if (!taken[c]) to = c;
        // Channel 10 already has the first program's change by now, so a program that joins it
        // adds none and sounds like the first.
        if (to < 0) {
            to = drumChannel;
            merged.push_back(order[i].first);
        }
        taken[to] = true;
        channelOf[order[i].first] = to;
        ImageWriter::ChannelEvents& target = channels[size_t(to)];
        if (target.programs.empty()) {
            // Built-in kit numbers such as 131 fit this byte but not the seven bits of a program
            // change; compactSounds has to renumber them before an image is written.
            target.programs.push_back({0, uint8_t(order[i].first)});
            target.controllers = drums.controllers;
        }
    }
    // One pass over the old list keeps the drum notes of a channel in the order they had, releases
    // included.
    for (const ImageWriter::NoteEvent& n : drums.notes) {
        const ProgramMap::DrumKey& d = map.drums[n.note & 0x7F];
        if (d.program < 0) continue;
        channels[size_t(channelOf[d.program])].notes.push_back({n.time, d.note, n.velocity});
    }
    std::vector<int32_t> used;
    for (const auto& [program, channel] : channelOf) used.push_back(channel);
    // Programs that share channel 10 list it more than once, and std::unique removes only
    // neighbours, hence the sort.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    notes.push_back("channel 10 holds drums: " + std::to_string(order.size()) + " drum programs on channel" +
                    (used.size() > 1 ? "s " : " ") + channelList(used));
    if (!merged.empty())
        notes.push_back(std::to_string(merged.size()) + " drum programs share channel 10 with its first: no free "
                        "channel left, so they play with its sound");
    if (unmapped) notes.push_back(droppedKeys);
}

// Collects the pairs of program and pan that channels with notes select, numbers them, then
// rewrites the program changes. The std::set drops duplicates and sorts: program 0 without a pan,
// program 0 with pan 100 and program 131 without one become 0, 1 and 2. More than 128 pairs are
// refused before numbering, so the new numbers fit in seven bits.
Bank compactSounds(ImageWriter::SongData& song, const Bank& set, const ChannelPans& pans) {
    using Sound = std::pair<int32_t, int32_t>;   // set program, panning byte or -1 for its own
    std::set<Sound> used;
    for (int32_t c = 0; c < 16; ++c) {
        const ImageWriter::ChannelEvents& channel = song.channels[size_t(c)];
        if (channel.notes.empty()) continue;
        for (const ImageWriter::ValueEvent& p : channel.programs) used.insert({p.value, pans[size_t(c)]});
        if (playsBeforeProgramChange(channel)) used.insert({0, pans[size_t(c)]});
    }
    if (used.size() > size_t(imagePrograms))
        throw std::runtime_error("the song uses " + std::to_string(used.size()) + " sounds; an image holds " +
                                 std::to_string(imagePrograms) + " programs");
    Bank bank = set;
    bank.programs.clear();
    std::map<Sound, int32_t> number;
    for (const Sound& sound : used) {
        const BankProgram* p = set.find(sound.first);
        if (!p) throw std::runtime_error(set.path + ": the set has no sound " + std::to_string(sound.first));
        BankProgram copy = *p;
        // The number is the index the copy is about to take, so numbers and positions in the bank
        // agree.
        copy.number = int32_t(bank.programs.size());
        if (sound.second >= 0) copy.params[0] = uint8_t(sound.second);   // panning
        number[sound] = copy.number;
        bank.programs.push_back(std::move(copy));
    }
    // Channels without notes are renumbered too. Their sounds were not collected, so a pair that
    // no sounding channel uses is missing from the map, and operator[] gives it 0.
    for (int32_t c = 0; c < 16; ++c)
        for (ImageWriter::ValueEvent& p : song.channels[size_t(c)].programs)
            p.value = uint8_t(number[{p.value, pans[size_t(c)]}]);
    return bank;
}
