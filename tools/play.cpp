// canto-tool play: the main loop (keys, status area, reloads) and the summary when there is
// no terminal. The sound is made by PlaySession on the output thread.
#include "tools/play.h"

#include <CLI/CLI.hpp>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "output/sound_device.h"
#include "output/sound_device_choice.h"
#include "output/sound_output.h"
#include "player/song_image.h"
#include "tools/gm_live.h"
#include "tools/midi_input.h"
#include "tools/play_session.h"
#include "tools/play_source.h"
#include "tools/play_terminal.h"
#include "tools/song_time.h"

namespace {

constexpr int32_t sampleRate = 44100;
constexpr int32_t statusIntervalMilliseconds = 100;
constexpr int64_t smallSeekFrames = 5 * int64_t(sampleRate);
constexpr int64_t largeSeekFrames = 30 * int64_t(sampleRate);
constexpr int32_t ringStepFrames = 128;   // rings are whole multiples of this
constexpr int32_t quietestVolume = -60;   // dB below full scale; the volume keys go in 1 dB steps

[[noreturn]] void fail(int code, const std::string& message) {
    std::fprintf(stderr, "canto-tool play: %s\n", message.c_str());
    throw CLI::RuntimeError(code);
}

std::string clock(uint64_t frames) {
    uint64_t tenths = frames * 10 / sampleRate;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu", (unsigned long long)(tenths / 600),
                  (unsigned long long)(tenths / 10 % 60), (unsigned long long)(tenths % 10));
    return text;
}

std::string decibels(float level) {
    char text[16];
    if (level <= 0.0f) return "  -inf";
    std::snprintf(text, sizeof text, "%6.1f", 20.0 * std::log10(double(level)));
    return text;
}

// A meter bar from -60 to 0 dBFS, peak marked with '|'.
std::string meterBar(float rms, float peak) {
    constexpr int32_t width = 30;
    auto cells = [width](float level) {
        if (level <= 0.0f) return 0;
        double db = 20.0 * std::log10(double(level));
        return std::clamp(int32_t(std::lround((db + 60.0) / 60.0 * width)), 0, width);
    };
    std::string bar(size_t(width), ' ');
    for (int32_t i = 0; i < cells(rms); ++i) bar[size_t(i)] = '#';
    int32_t p = cells(peak);
    if (p > 0) bar[size_t(p - 1)] = '|';
    return "[" + bar + "]";
}

// A song of the list, loaded and checked, not playing yet.
struct LoadedEntry {
    SongSource source;
    std::vector<uint8_t> image;
    SongImage view{};
    SongTimeline timeline;
};

// Loads the list's song index; false with one line in error.
bool loadEntry(const PlayOptions& options, size_t index, LoadedEntry& entry, std::string& error) {
    entry.source.songPath = options.songs[index];
    entry.source.bankPath = options.bank;
    entry.source.sustainPedal = options.sustain;
    if (!entry.source.load(entry.image, error)) return false;
    if (!parseSongImage(entry.image.data(), entry.view)) {
        error = entry.source.songPath + ": not a song image";
        return false;
    }
    entry.timeline.build(entry.view);
    return true;
}

// The whole live state the main thread keeps beside the session.
struct Player {
    PlayOptions options;
    size_t songIndex = 0;              // in options.songs
    SongSource source;
    std::vector<uint8_t> image;        // the playing song's bytes
    std::vector<std::vector<uint8_t>> retired;   // earlier images whose events may still be read
    SongImage view{};
    uint64_t length = 0;               // frames to the song's last event
    SongTimeline timeline;
    uint64_t startFrame = 0;
    PlaySession session;
    uint32_t muteMask = 0;
    int32_t solo = 0;                  // channel 1..16, 0 = none
    bool soloPending = false;          // 's' pressed, a channel key comes next
    int32_t loopMarks = 0;             // 0 none, 1 start marked, 2 looping
    uint64_t markStart = 0;
    std::string message;               // the status area's last line
    bool terminal = false;
    uint32_t ringFrames = 0;
    int32_t reloads = 0;
    uint32_t underrunBase = 0;         // the output's count when this song began
    double lastReloadMilliseconds = 0.0;
    int32_t seeks = 0;
    double worstSeekMilliseconds = 0.0;
    FileWatch watch;                   // the playing song's files, when they are watched
    int32_t skip = 0;                  // 'n' (+1) or 'p' (-1) pressed: the main loop moves on
    int32_t volume = 0;                // dB, quietestVolume..0; 0 plays the render's samples as they are

    bool playlist() const { return options.songs.size() > 1; }
    uint32_t effectiveMask() const { return solo > 0 ? ~(1u << (solo - 1)) & 0xFFFFu : muteMask; }
};

// Runs f with the output lock held, so the callback is not running meanwhile.
template <class F>
void locked(F f) {
    SoundOutput::lock();
    f();
    SoundOutput::unlock();
}

void seekTo(Player& p, int64_t target) {
    uint64_t limit = p.session.endFrame != 0 ? p.session.endFrame : p.length;
    uint64_t to = uint64_t(std::clamp<int64_t>(target, 0, int64_t(limit)));
    auto began = std::chrono::steady_clock::now();
    // Prepared while the old position plays on; only the swap waits for the callback.
    PlayEngine prepared = p.session.prepare(to);
    locked([&] { p.session.adopt(prepared); });
    double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    p.worstSeekMilliseconds = std::max(p.worstSeekMilliseconds, took);
    ++p.seeks;
    p.message = "seek to " + clock(to) + " took " + std::to_string(int(std::lround(took))) + " ms";
}

// The song at the loop's start, ready for the callback to copy in at the loop's end.
void prepareLoop(Player& p) {
    PlayEngine loopState = p.session.prepare(p.session.loopStart);
    locked([&] { std::swap(p.session.loopState, loopState); });
}

void applyMutes(Player& p) {
    uint32_t mask = p.effectiveMask();
    locked([&] { p.session.engine.setMuteMask(mask); });
}

void reload(Player& p) {
    auto began = std::chrono::steady_clock::now();
    std::vector<uint8_t> image;
    std::string error;
    if (!p.source.load(image, error)) {
        p.message = error;
        if (!p.terminal) std::fprintf(stderr, "canto-tool play: %s (the old song plays on)\n", error.c_str());
        return;
    }
    SongImage view{};
    if (!parseSongImage(image.data(), view)) {
        p.message = p.source.songPath + ": not a song image";
        return;
    }
    SongTimeline timeline{};
    timeline.build(view);
    // The same events with other sounds: the playing state takes the new sounds from its next
    // control frame. Other events: the new song joins exactly where the old one had got to.
    PlaySession& session = p.session;
    Reload incoming = session.prepareReload({image.data(), image.size(), view, timeline.endFrame},
                                            {p.image.data(), p.image.size(), p.view, p.length});
    bool sounds = incoming.soundsOnly;
    uint64_t at = 0;
    locked([&] {
        at = session.engine.frame();
        session.applyReload(incoming);
    });
    // A lyric text being sung may still be read from the old image.
    p.retired.push_back(std::move(p.image));
    if (!sounds) p.retired.clear();
    p.image.swap(image);
    p.view = view;
    p.length = timeline.endFrame;
    p.timeline = std::move(timeline);
    ++p.reloads;
    p.lastReloadMilliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    session.startIndex();   // the old song's snapshots are of no use any more
    if (p.loopMarks == 2 || p.options.loop) prepareLoop(p);
    char text[128];
    std::snprintf(text, sizeof text, "reloaded %s at %s (frame %llu) in %.0f ms, heard %.0f ms later",
                  sounds ? "sounds" : incoming.fromSnapshot ? "events" : "song", clock(at).c_str(), (unsigned long long)at, p.lastReloadMilliseconds, p.ringFrames * 1000.0 / sampleRate);
    p.message = text;
    if (!p.terminal) std::fprintf(stderr, "canto-tool play: %s\n", text);
}

// Watches the playing song's files, when a save of them is to be heard.
bool watchSong(Player& p, std::string& error) {
    p.watch.close();
    bool watching = p.options.watch && (p.source.isMidi() || p.options.songs.empty()) && !p.source.files().empty();
    return !watching || p.watch.open(p.source.files(), error);
}

std::string songOfList(const Player& p) {
    return "song " + std::to_string(p.songIndex + 1) + " of " + std::to_string(p.options.songs.size()) + ": " +
           p.source.songPath;
}

// Plays a loaded song of the list from --start on, in place of the one playing.
void switchSong(Player& p, size_t index, LoadedEntry& entry) {
    PlaySession& s = p.session;
    s.index.stop();   // its scan reads the image that goes
    PlayEngine fresh;
    fresh.muteMask = s.engine.muteMask;
    fresh.open(entry.image.data(), s.engine.seeded, s.engine.seed);
    fresh.renderForward(p.startFrame);
    PlayEngine loopState;
    if (p.options.loop) loopState = fresh.clone();
    locked([&] {
        s.adopt(fresh);
        s.songEndFrame = entry.timeline.endFrame;
        s.loopStart = p.startFrame;
        s.loopEnd = 0;
        std::swap(s.loopState, loopState);
        s.reset();
    });
    // The old song's engines go with this call; its image, in entry, after them.
    p.retired.clear();
    p.image.swap(entry.image);
    p.view = entry.view;
    p.length = entry.timeline.endFrame;
    p.timeline = std::move(entry.timeline);
    p.source = entry.source;
    p.songIndex = index;
    p.loopMarks = 0;
    p.seeks = 0;
    p.worstSeekMilliseconds = 0.0;
    p.reloads = 0;
    p.lastReloadMilliseconds = 0.0;
    p.underrunBase = SoundOutput::underruns();
    s.startIndex();
    // (On a terminal the status area's first line names the song.)
    std::string error;
    p.message = watchSong(p, error) ? "" : error;
    if (!p.terminal)
        std::fprintf(stderr, "canto-tool play: %s\n", (p.message.empty() ? songOfList(p) : p.message).c_str());
}

void handleKey(Player& p, const KeyPress& press, bool& quit) {
    uint64_t at = p.session.frame.load(std::memory_order_acquire);
    if (p.soloPending) {
        p.soloPending = false;
        int32_t channel = press.key == Key::character ? channelForKey(press.character) : 0;
        if (channel > 0) {
            p.solo = p.solo == channel ? 0 : channel;
            p.message = p.solo > 0 ? "solo channel " + std::to_string(channel) : "solo off";
            applyMutes(p);
        } else {
            p.message = "solo: no channel key";
        }
        return;
    }
    switch (press.key) {
    case Key::space:
        p.session.paused = !p.session.paused;
        p.message = p.session.paused ? "paused" : "playing";
        return;
    case Key::left: seekTo(p, int64_t(at) - smallSeekFrames); return;
    case Key::right: seekTo(p, int64_t(at) + smallSeekFrames); return;
    case Key::down: seekTo(p, int64_t(at) - largeSeekFrames); return;
    case Key::up: seekTo(p, int64_t(at) + largeSeekFrames); return;
    case Key::home: seekTo(p, 0); return;
    case Key::character: break;
    default: return;
    }
    char c = press.character;
    if (c == 'q' || c == 'Q') {
        quit = true;
    } else if (p.playlist() && (c == 'n' || c == 'p')) {
        p.skip = c == 'n' ? 1 : -1;
    } else if (c == '+' || c == '=' || c == '-' || c == '_') {
        p.volume = std::clamp(p.volume + (c == '+' || c == '=' ? 1 : -1), quietestVolume, 0);
        SoundOutput::setVolume(p.volume == 0 ? 1.0f : float(std::pow(10.0, p.volume / 20.0)));
        p.message = "volume " + std::to_string(p.volume) + " dB";
    } else if (c == 's') {
        p.soloPending = true;
        p.message = "solo: which channel?";
    } else if (c == 'l') {
        if (p.loopMarks == 0) {
            p.markStart = at;
            p.loopMarks = 1;
            p.message = "loop from " + clock(at) + ": press l again at its end";
        } else if (p.loopMarks == 1 && at > p.markStart) {
            p.loopMarks = 2;
            PlayEngine loopState = p.session.prepare(p.markStart);
            locked([&] {
                p.session.loopStart = p.markStart;
                p.session.loopEnd = at;
                std::swap(p.session.loopState, loopState);
            });
            p.message = "loop " + clock(p.markStart) + " - " + clock(at);
        } else {
            p.loopMarks = 0;
            locked([&] {
                p.session.loopStart = p.startFrame;
                p.session.loopEnd = 0;
            });
            p.message = "loop cleared";
        }
    } else if (int32_t channel = channelForKey(c); channel > 0) {
        p.muteMask ^= 1u << (channel - 1);
        p.message = std::string((p.muteMask >> (channel - 1) & 1) ? "muted" : "unmuted") + " channel " +
                    std::to_string(channel);
        applyMutes(p);
    }
}

// The song's length, or "live" when only live input plays.
std::string lengthText(const Player& p) { return p.options.songs.empty() ? "live" : clock(p.length); }

std::vector<std::string> statusLines(Player& p) {
    PlaySession& s = p.session;
    uint64_t at = s.frame.load(std::memory_order_acquire);
    int32_t bar = 1, beat = 1;
    barBeatAt(p.view, p.timeline.ticksAt(at), bar, beat);
    LevelReading levels = s.takeLevels();
    uint64_t nanos = s.renderNanos.load(std::memory_order_relaxed);
    uint64_t rendered = s.renderedFrames.load(std::memory_order_relaxed);
    double load = rendered > 0 ? 100.0 * double(nanos) * 1e-9 / (double(rendered) / sampleRate) : 0.0;
    std::vector<std::string> lines;
    if (p.playlist()) lines.push_back(songOfList(p));
    char text[160];
    std::snprintf(text, sizeof text, "%s / %s   bar %d:%d   cpu %.1f%%   underruns %u   volume %d dB%s%s",
                  clock(at).c_str(), lengthText(p).c_str(), bar, beat, load, SoundOutput::underruns() - p.underrunBase,
                  p.volume, s.paused ? "   [paused]" : "", p.loopMarks == 2 || p.options.loop ? "   [loop]" : "");
    lines.emplace_back(text);
    std::string voices = "voices";
    uint32_t mask = p.effectiveMask();
    for (int32_t c = 0; c < 16; ++c) {
        int32_t n = s.voices[c].load(std::memory_order_relaxed);
        char cell[8];
        std::snprintf(cell, sizeof cell, " %c%-2d", (mask >> c & 1) ? '-' : (p.solo == c + 1 ? '*' : ' '), n);
        voices += cell;
    }
    std::snprintf(text, sizeof text, "  = %d", s.voices[16].load(std::memory_order_relaxed));
    lines.push_back(voices + text);
    for (int32_t side = 0; side < 2; ++side) {
        std::snprintf(text, sizeof text, "%c peak %s  rms %s dBFS ", side == 0 ? 'L' : 'R',
                      decibels(levels.peak[side]).c_str(), decibels(levels.rms[side]).c_str());
        lines.push_back(text + meterBar(levels.rms[side], levels.peak[side]));
    }
    lines.emplace_back(std::string("space pause  <- -> 5s  up/down 30s  Home  1-0 !@#$%^ mute  s+key solo  l loop  ") +
                       "+/- volume  " + (p.playlist() ? "n/p next/previous song  q quit" : "q quit"));
    lines.push_back(p.message);
    return lines;
}

void printSummary(Player& p, double wall) {
    PlaySession& s = p.session;
    uint64_t nanos = s.renderNanos.load();
    uint64_t rendered = s.renderedFrames.load();
    double load = rendered > 0 ? 100.0 * double(nanos) * 1e-9 / (double(rendered) / sampleRate) : 0.0;
    if (p.playlist()) std::fprintf(stderr, "%s: ", p.source.songPath.c_str());
    std::fprintf(stderr, "played %s of %s in %.1f s, cpu %.1f%%, %u underruns, ring %.1f ms", clock(rendered).c_str(),
                 lengthText(p).c_str(), wall, load, SoundOutput::underruns() - p.underrunBase,
                 p.ringFrames * 1000.0 / sampleRate);
    if (p.seeks > 0) std::fprintf(stderr, ", %d seeks (slowest %.0f ms)", p.seeks, p.worstSeekMilliseconds);
    if (p.reloads > 0) std::fprintf(stderr, ", %d reloads (last %.0f ms)", p.reloads, p.lastReloadMilliseconds);
    uint32_t events = s.midiEvents.load();
    if (events > 0)
        std::fprintf(stderr, ", %u MIDI events (to render: mean %.1f ms, max %.1f ms; then the ring)", events,
                     double(s.midiDelayNanos.load()) / events * 1e-6, double(s.midiDelayMax.load()) * 1e-6);
    std::fputc('\n', stderr);
}

// The playback devices' names; fails when the sound system cannot be reached.
std::vector<std::string> deviceNames() {
    std::vector<std::string> names;
    std::string error;
    if (!soundDeviceNames(names, error)) fail(1, "no sound device: " + error);
    return names;
}

// The sound device named wanted, or else the first whose name holds it in any case; fails
// with the names there are.
std::string findSoundDevice(const std::string& wanted) {
    const std::vector<std::string> names = deviceNames();
    for (const std::string& name : names)
        if (name == wanted) return name;
    auto lower = [](std::string text) {
        for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const std::string& name : names)
        if (lower(name).find(lower(wanted)) != std::string::npos) return name;
    std::string there;
    for (const std::string& name : names) there += (there.empty() ? "" : ", ") + name;
    fail(1, "no sound device named like '" + wanted + "' (" +
                (names.empty() ? "there is none" : "there are: " + there) + ")");
}

} // namespace

void runPlay(const PlayOptions& options) {
    if (options.listDevices) {
        for (const std::string& name : deviceNames()) std::printf("%s\n", name.c_str());
        return;
    }
    if (!(options.latency >= 11.6 && options.latency <= 371.6)) fail(2, "--latency is 12..371 ms");
    if (options.songs.empty() && !options.midiIn) fail(2, "give a song, or --midi-in");
    auto player = std::make_unique<Player>();
    Player& p = *player;
    p.options = options;
    if (options.shuffle) {
        std::mt19937 order(std::random_device{}());
        std::shuffle(p.options.songs.begin(), p.options.songs.end(), order);
    }

    uint64_t endFrame = 0;
    if (!options.start.empty() && !parseSongTime(options.start, p.startFrame))
        fail(2, "--start: not a time: " + options.start);
    if (!options.end.empty() && (!parseSongTime(options.end, endFrame) || endFrame == 0))
        fail(2, "--end: not a time: " + options.end);
    if (endFrame != 0 && endFrame <= p.startFrame) fail(2, "--end lies before --start");

    std::string error;
    // Live input alone without a bank: the General MIDI set, its programs put in as selected.
    std::unique_ptr<GeneralMidiLive> generalMidi;
    if (options.songs.empty() && options.bank.empty()) {
        generalMidi = std::make_unique<GeneralMidiLive>();
        p.image = generalMidi->image();
        generalMidi->attach(p.image.data());
        if (!parseSongImage(p.image.data(), p.view)) fail(1, "the General MIDI set is not a song image");
        p.timeline.build(p.view);
    } else if (options.songs.empty()) {
        p.source.bankPath = options.bank;
        if (!p.source.load(p.image, error)) fail(1, error);
        if (!parseSongImage(p.image.data(), p.view)) fail(1, options.bank + ": not a song image");
        p.timeline.build(p.view);
    } else {
        // The first song of the list that loads; the others that do not are passed over.
        LoadedEntry entry;
        while (!loadEntry(p.options, p.songIndex, entry, error)) {
            if (!p.playlist()) fail(1, error);
            std::fprintf(stderr, "canto-tool play: %s (skipped)\n", error.c_str());
            if (++p.songIndex == p.options.songs.size()) fail(1, "none of the songs can be played");
        }
        p.source = entry.source;
        p.image.swap(entry.image);
        p.view = entry.view;
        p.timeline = std::move(entry.timeline);
        if (p.playlist()) std::fprintf(stderr, "canto-tool play: %s\n", songOfList(p).c_str());
    }
    p.length = p.timeline.endFrame;

    // Live input beside songs that are all MIDI files on the General MIDI set plays on that set
    // too, in General MIDI numbers: on an engine of its own, mixed in after the song.
    std::vector<uint8_t> liveImage;
    std::unique_ptr<PlayEngine> liveEngine;
    std::vector<float> liveBuffer;
    const bool generalMidiSongs = options.bank.empty() && !options.songs.empty() &&
                                  std::all_of(options.songs.begin(), options.songs.end(), [](const std::string& path) {
                                      return SongSource{path, "", false}.isMidi();
                                  });
    if (options.midiIn && generalMidiSongs) {
        generalMidi = std::make_unique<GeneralMidiLive>();
        liveImage = generalMidi->image();
        generalMidi->attach(liveImage.data());
        liveEngine = std::make_unique<PlayEngine>();
        if (!liveEngine->open(liveImage.data(), options.seeded, options.seed))
            fail(1, "the General MIDI set is not a song image");
        liveBuffer.assign(2 * size_t(maxRequestFrames), 0.0f);
    }

    PlaySession& s = p.session;
    if (!s.engine.open(p.image.data(), options.seeded, options.seed)) fail(1, p.source.songPath + ": not a song image");
    s.songEndFrame = p.length;
    s.endFrame = endFrame;
    s.loopStart = p.startFrame;
    s.loopEnd = 0;
    s.loopWhole = options.loop;
    s.endless = options.midiIn;
    s.generalMidi = generalMidi.get();
    s.liveEngine = liveEngine.get();
    s.liveBuffer = liveBuffer.data();
    s.seek(p.startFrame);
    s.reset();
    // (Alone, the translation writes into the image the scan would read.)
    if (!generalMidi || liveEngine) s.startIndex();
    if (options.loop) s.loopState = s.prepare(p.startFrame);
    if (!watchSong(p, error)) fail(1, error);

    MidiInput midi;
    if (options.midiIn && !midi.open(options.midiPort, s.midi, error)) fail(1, error);

    uint32_t ringFrames = uint32_t(std::lround(options.latency * sampleRate / 1000.0 / ringStepFrames)) * ringStepFrames;
    p.ringFrames = std::clamp<uint32_t>(ringFrames, minRingBytes / bytesPerFrame, ringBytes / bytesPerFrame);
    installStopSignals();
    const std::string device = options.device.empty() ? "" : findSoundDevice(options.device);
    if (!device.empty()) chooseSoundDevice(device);
    if (!SoundOutput::open(PlaySession::render, &s, nullptr, p.ringFrames * bytesPerFrame)) fail(1, "no sound device");
    // The output layer would play on a silent stand-in, as the piece does; a player that is
    // asked to be heard says so and stops instead.
    if (const char* reason = silentDeviceReason()) {
        std::string why = reason;
        SoundOutput::close();
        fail(1, "no sound device: " + why);
    }

    Terminal terminal;
    p.terminal = terminal.open();
    if (!device.empty()) {
        p.message = "sound device: " + device;
        if (!p.terminal) std::fprintf(stderr, "canto-tool play: sound device %s\n", device.c_str());
    }
    if (!midi.description().empty()) {
        const std::string where = midi.description() + (generalMidi ? ", on the General MIDI set" : "");
        p.message = "MIDI input: " + where;
        if (!p.terminal) std::fprintf(stderr, "canto-tool play: MIDI input on %s\n", where.c_str());
    }
    auto began = std::chrono::steady_clock::now();
    // The song that has played ends with its summary (below its status area on a terminal).
    auto summarise = [&] {
        if (p.terminal) {
            terminal.draw(statusLines(p));
            terminal.leaveArea();
        }
        printSummary(p, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        began = std::chrono::steady_clock::now();
    };
    KeyDecoder keys;
    bool quit = false;
    while (!quit && !stopRequested()) {
        pollfd watched[2];
        int count = 0;
        if (p.watch.descriptor() >= 0) watched[count++] = pollfd{p.watch.descriptor(), POLLIN, 0};
        int keyIndex = -1;
        if (p.terminal) {
            keyIndex = count;
            watched[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
        }
        poll(watched, nfds_t(count), statusIntervalMilliseconds);
        if (keyIndex >= 0 && (watched[keyIndex].revents & POLLIN)) {
            char bytes[64];
            ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
            if (got > 0) keys.feed(bytes, int32_t(got));
            KeyPress press;
            while (!quit && p.skip == 0 && keys.next(press)) handleKey(p, press, quit);
        }
        if (p.watch.descriptor() >= 0 && (watched[0].revents & POLLIN) && p.watch.changed()) reload(p);
        // The next song when this one has finished, or the one 'n' or 'p' asks for; songs on the
        // way that do not load are passed over.
        bool ended = s.finished;
        int32_t step = p.skip != 0 ? p.skip : ended ? 1 : 0;
        p.skip = 0;
        if (step != 0 && p.playlist()) {
            LoadedEntry entry;
            size_t to = p.songIndex;
            bool found = false;
            while (!found && (step > 0 ? to + 1 < p.options.songs.size() : to > 0)) {
                to = step > 0 ? to + 1 : to - 1;
                found = loadEntry(p.options, to, entry, error);
                if (!found) {
                    p.message = error + " (skipped)";
                    if (!p.terminal) std::fprintf(stderr, "canto-tool play: %s\n", p.message.c_str());
                }
            }
            if (found) {
                summarise();
                switchSong(p, to, entry);
                ended = false;
            } else if (step < 0) {
                seekTo(p, int64_t(p.startFrame));   // the first song: from its start again
            } else if (!ended) {
                quit = true;   // 'n' on the last song
            }
        }
        if (p.terminal) terminal.draw(statusLines(p));
        if (ended) {
            // What is still in the ring is heard before the output closes.
            std::this_thread::sleep_for(std::chrono::milliseconds(p.ringFrames * 1000 / sampleRate + 100));
            break;
        }
    }
    SoundOutput::close();
    if (p.terminal) terminal.draw(statusLines(p));
    terminal.close();
    midi.close();
    s.index.stop();
    s.engine.close();
    printSummary(p, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}
