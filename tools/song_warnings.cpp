// Warnings for data that does nothing: a speech channel without texts, programs that a
// distortion or filter setting silences, pitch bends, controllers no entry listens to, drums
// on channel 10 played as pitched notes, and more notes at once than the engine has voices.
#include "tools/song_warnings.h"

#include <algorithm>
#include <map>
#include <set>

#include "synth/engine_state.h"
#include "tools/gm_map.h"

namespace {

// Program bytes of the settings checked here.
constexpr int32_t filter1Byte = 20, filter2Byte = 23, filterRoutingByte = 26;
constexpr int32_t distortionByte = 28, channelDistortionByte = 64, aux1SendByte = 60, aux2SendByte = 61;
// Globals bytes.
constexpr int32_t reverbHighCutByte = 1, reverbVolumeByte = 3, delayAmountByte = 4;


// Programs a channel plays: its program changes, and program 0 before the first of them.
std::set<int32_t> programsOf(const ImageWriter::ChannelEvents& channel) {
    std::set<int32_t> programs;
    for (const ImageWriter::ValueEvent& p : channel.programs) programs.insert(p.value & 0x7F);
    if (channel.programs.empty() || channel.notes.front().time < channel.programs.front().time) programs.insert(0);
    return programs;
}

bool modulated(const BankProgram& p, int32_t byte) {
    return std::any_of(p.entries.begin(), p.entries.end(),
                       [&](const ModulationEntry& m) { return m.destination == byte; });
}

// Why the program is silent at its settings, or empty.
std::string silencingSetting(const BankProgram& p) {
    auto value = [&](int32_t byte) { return int32_t(p.params[size_t(byte)]); };
    auto name = [](int32_t byte) { return std::string(programParamName(byte)); };
    for (int32_t base : {distortionByte, channelDistortionByte}) {
        const int32_t mode = value(base), param1 = base + 2;
        if (modulated(p, base) || modulated(p, param1) || value(param1) != 0) continue;
        if (mode == 1 || mode == 2)
            return name(base) + " " + std::to_string(mode) + (mode == 1 ? " (overdrive)" : " (clipper)") +
                   " with " + name(param1) + " 0: param1 is its output level";
        if (mode == 5 || mode == 6)
            return name(base) + " " + std::to_string(mode) + (mode == 5 ? " (low-pass)" : " (band-pass)") +
                   " with " + name(param1) + " 0: param1 is its cutoff";
    }
    for (int32_t base : {filter1Byte, filter2Byte}) {
        if (base == filter2Byte && value(filterRoutingByte) == 0) continue;   // filter 2 not in the path
        const int32_t mode = value(base) & 7, cutoff = base + 1;
        if ((mode == 2 || mode == 3) && value(cutoff) == 127 && !modulated(p, base) && !modulated(p, cutoff))
            return name(base) + " " + std::to_string(mode) + (mode == 2 ? " (band-pass)" : " (high-pass)") +
                   " with " + name(cutoff) + " 127: it passes only the top of the spectrum";
    }
    return {};
}

} // namespace

std::vector<std::string> songWarnings(const ImageWriter::SongData& song, const Bank& bank) {
    std::vector<std::string> warnings;

    const auto& speech = song.channels[speechChannel];
    if (!speech.notes.empty() && (!bank.lyrics || bank.lyrics->empty()))
        warnings.push_back("channel 16 (the speech channel) plays " + std::to_string(speech.notes.size()) +
                           " note events but the bank has no [speech] texts: it sings nothing and is all but "
                           "silent");

    std::map<int32_t, std::set<int32_t>> programChannels;
    for (int32_t c = 0; c < 16; ++c)
        if (!song.channels[size_t(c)].notes.empty())
            for (int32_t p : programsOf(song.channels[size_t(c)])) programChannels[p].insert(c);
    std::string silenced;
    for (const auto& [number, channels] : programChannels) {
        const BankProgram* p = bank.find(number);
        if (!p) continue;
        if (std::string why = silencingSetting(*p); !why.empty())
            silenced += (silenced.empty() ? "" : "; ") + std::string("program ") + std::to_string(number) + " (" +
                        channelList(channels) + "): " + why;
    }
    if (!silenced.empty()) warnings.push_back("silent programs: " + silenced);

    // Sends into master effects that the globals leave silent.
    auto sends = [&](int32_t byte) {
        std::set<int32_t> channels;
        for (const auto& [number, used] : programChannels)
            if (const BankProgram* p = bank.find(number); p && (p->params[size_t(byte)] != 0 || modulated(*p, byte)))
                channels.insert(used.begin(), used.end());
        return channels;
    };
    const auto& g = bank.globals;
    std::string deaf;
    if (std::set<int32_t> c = sends(aux1SendByte); !c.empty() && (g[reverbHighCutByte] == 0 || g[reverbVolumeByte] == 0))
        deaf = "the reverb (aux1Send on " + channelList(c) + ") is silent: " +
               (g[reverbVolumeByte] == 0 ? "reverb.volume is 0" : "reverb.highCut 0 damps everything");
    if (std::set<int32_t> c = sends(aux2SendByte); !c.empty() && g[delayAmountByte] == 64)
        deaf += (deaf.empty() ? "" : "; ") + std::string("the master delay (aux2Send on ") + channelList(c) +
                ") is silent: delay.amount 64 is dry only";
    if (!deaf.empty()) warnings.push_back(deaf);

    uint64_t bends = 0;
    std::set<int32_t> bendChannels;
    for (int32_t c = 0; c < 16; ++c) {
        const auto& channel = song.channels[size_t(c)];
        if (channel.notes.empty() || channel.pitchBends.empty()) continue;
        bends += channel.pitchBends.size();
        bendChannels.insert(c);
    }
    if (bends)
        warnings.push_back(std::to_string(bends) + " pitch bends (" + channelList(bendChannels) +
                           ") have no effect: the engine ignores pitch bend");

    std::string unheard;
    for (int32_t k = 1; k <= 7; ++k) {
        std::set<int32_t> channels;
        for (int32_t c = 0; c < 16; ++c) {
            const auto& channel = song.channels[size_t(c)];
            if (channel.notes.empty() || channel.controllers[size_t(k - 1)].empty()) continue;
            bool heard = false;
            for (int32_t number : programsOf(channel))
                if (const BankProgram* p = bank.find(number))
                    heard |= std::any_of(p->entries.begin(), p->entries.end(),
                                         [&](const ModulationEntry& m) { return m.source == k; });
            if (!heard) channels.insert(c);
        }
        if (!channels.empty())
            unheard += (unheard.empty() ? "" : "; ") + std::string("controller ") + std::to_string(k) + " on " +
                       channelList(channels);
    }
    if (!unheard.empty())
        warnings.push_back("controllers that no modulation entry of the channel's programs reads change nothing: " +
                           unheard);

    const auto& drums = song.channels[drumChannel];
    if (!drums.notes.empty() && programsOf(drums).count(0) &&
        (drums.programs.empty() || drums.programs.front().value == 0))
        warnings.push_back("channel 10 plays " + std::to_string(drums.notes.size()) +
                           " note events with program 0; if they are General MIDI drums, import with --gm or a "
                           "--program-map that has a [drums] table");

    // Notes sounding at once, counted from the note events (tails of released notes aside).
    struct Edge {
        uint32_t time;
        int32_t change;
    };
    std::vector<Edge> edges;
    for (const auto& channel : song.channels) {
        std::map<int32_t, int32_t> held;
        for (const ImageWriter::NoteEvent& n : channel.notes) {
            if (n.velocity) {
                ++held[n.note];
                edges.push_back({n.time, 1});
            } else if (held[n.note] > 0) {
                --held[n.note];   // a note off releases one voice of the note
                edges.push_back({n.time, -1});
            }
        }
    }
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        return a.time < b.time || (a.time == b.time && a.change < b.change);
    });
    int32_t sounding = 0, most = 0;
    uint32_t mostAt = 0;
    for (const Edge& e : edges) {
        sounding += e.change;
        if (sounding > most) {
            most = sounding;
            mostAt = e.time;
        }
    }
    if (most > voiceCount)
        warnings.push_back("up to " + std::to_string(most) + " notes sound at once (tick " + std::to_string(mostAt) +
                           "), more than the " + std::to_string(voiceCount) +
                           " voices: the oldest notes give way to new ones");
    return warnings;
}

std::string channelList(const std::set<int32_t>& channels) {
    std::string out = channels.size() > 1 ? "channels " : "channel ";
    const char* separator = "";
    for (int32_t c : channels) {
        out += separator + std::to_string(c + 1);
        separator = ", ";
    }
    return out;
}
