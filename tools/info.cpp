// canto-tool info: header values, tempo records, list counts, blocks, lyrics and length.
#include "tools/info.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "player/song_image.h"
#include "tools/image_file.h"

namespace {

// Time of the last event of a list, in ticks (64-bit: checked images stay within 32 bits).
uint64_t lastTime(const EventList& list) {
    // The deltas lie in three planes of count bytes each, so readTimeDelta gets the address of the
    // low byte and the stride to the other two. Deltas 0, 300 and 20 add up to tick 320; an empty
    // list gives 0.
    uint64_t time = 0;
    for (uint32_t j = 0; j < list.count; ++j) time += readTimeDelta(list.data + j, list.count);
    return time;
}

// Makes any stored text printable on one line. Quotes and backslashes get a backslash, and bytes
// outside printable ASCII become hex, so a multi-byte UTF-8 character shows as several escapes: é
// is \xc3\xa9.
std::string quoted(const char* text) {
    std::string s = "\"";
    // Read as unsigned, since a signed char would make bytes from 128 up negative and %02x would
    // then print more than two digits.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            s += '\\';
            s += char(*p);
        } else if (*p < 32 || *p >= 127) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", *p);
            s += escape;
        } else {
            s += char(*p);
        }
    }
    return s + "\"";
}

// The attribute lets the compiler check the arguments against the format, which is parameter 2,
// with its values from parameter 3 on.
void print(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print(std::ostream& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out << line;
}

} // namespace

// The description goes to out, and import messages and errors go to err, so the description can be
// piped on its own. Returns loadCommandSong's code when loading fails, and 1 when parsing or
// writing does.
int runInfo(const std::string& path, const std::string& bankPath, std::ostream& out, std::ostream& err,
            bool sustain) {
    ImageFile image;
    std::string error;
    std::vector<std::string> messages;
    if (int code = loadCommandSong(path, bankPath, image, messages, error, sustain)) {
        err << error << '\n';
        return code;
    }
    for (const std::string& line : messages) err << image.name << ": " << line << '\n';
    // The view points into the image's bytes, so image must stay alive and unchanged for as long
    // as view is used.
    SongImage view;
    if (!parseSongImage(image.data, view)) {
        err << image.name << ": the image does not parse\n";
        return 1;
    }
    // Gives the distance from the image's first byte, so it takes only pointers into that image.
    auto offsetOf = [&](const void* p) { return (unsigned long long)(static_cast<const uint8_t*>(p) - image.data); };

    if (image.imported)
        print(out, "image: %s, imported with %s, %llu bytes\n", image.name.c_str(), image.importedWith.c_str(),
              (unsigned long long)image.size);
    else
        print(out, "image: %s, %llu bytes\n", image.name.c_str(), (unsigned long long)image.size);
    print(out, "timeDivision: %u ticks per beat\n", view.timeDivision);
    print(out, "tickDenominator: %u\n", view.tickDenominator);
    print(out, "maxTime: %u ticks\n", view.maxTime);
    print(out, "tempo records: %u at offset %llu\n", view.tempoCount, offsetOf(view.tempoRecords));
    // Records store the distance to the one before, so absolute ticks come from a running sum.
    uint64_t tempoTime = 0;
    for (uint32_t i = 0; i < view.tempoCount; ++i) {
        TempoRecord r = readTempoRecord(view, i);
        tempoTime += r.delta;
        print(out, "  %u: time %llu, tempo %u us per beat, meter %u/%u, aux %u\n", i, (unsigned long long)tempoTime,
               r.tempo, r.meterNumerator, r.meterDenominator, r.meterAux);
    }

    // Starts from the last tempo record and is raised by each list below, which makes it the last
    // event of the whole song.
    uint64_t lastEvent = tempoTime;
    print(out, "channels 1-16: notes programs pitchBends controllers1-7\n");
    for (int32_t c = 0; c < 16; ++c) {
        const ChannelTrack& t = view.channels[c];
        // Such a channel is stored as a bare count of 0, so there are no other lists to show.
        if (t.notes.count == 0) {
            print(out, "  %d: no events\n", c + 1);
            continue;
        }
        print(out, "  %d: %u %u %u", c + 1, t.notes.count, t.programs.count, t.pitchBends.count);
        for (const EventList& controller : t.controllers) print(out, " %u", controller.count);
        // data points behind the list's 4-byte count, and the printed offset is that of the count.
        print(out, ", notes at offset %llu\n", offsetOf(t.notes.data) - 4);
        const EventList* lists[3] = {&t.notes, &t.programs, &t.pitchBends};
        for (const EventList* list : lists) lastEvent = std::max(lastEvent, lastTime(*list));
        for (const EventList& controller : t.controllers) lastEvent = std::max(lastEvent, lastTime(controller));
    }

    print(out, "globals block: %u bytes at offset %llu\n", view.globalsSize, offsetOf(view.globals));
    print(out, "patch map: %u bytes at offset %llu\n", view.patchMapSize, offsetOf(view.patchMap));
    // A null pointer means that the image has no speech block. Otherwise the block's first u32 is
    // its text count.
    if (view.speechBlock) {
        print(out, "speech block: %u bytes at offset %llu, text count %u\n", view.speechBlockSize,
               offsetOf(view.speechBlock), readU32(view.speechBlock));
        print(out, "lyrics:\n");
        // Slots without a text are null and are passed over, so the printed numbers may have gaps.
        for (uint32_t k = 0; k < lyricTableSize; ++k)
            if (view.lyrics.texts[k]) print(out, "  %u: %s\n", k, quoted(view.lyrics.texts[k]).c_str());
    } else {
        print(out, "speech block: absent; every lyric is %s\n", quoted(defaultLyric).c_str());
    }
    // The stored length and the last event are shown side by side because they can differ: an
    // imported song lasts until its longest track ends, which may be well after the last note.
    print(out, "length: %u ticks, %.3f seconds (last event at tick %llu, %.3f seconds)\n", view.maxTime,
           songSeconds(view, view.maxTime), (unsigned long long)lastEvent, songSeconds(view, lastEvent));
    // Output may still sit in the stream's buffer; flushing brings a write error to light while it
    // can still change the exit code.
    out.flush();
    if (!out) {
        err << "info: cannot write the output: " << std::strerror(errno) << '\n';
        return 1;
    }
    return 0;
}

void addInfoCommand(CLI::App& app) {
    // Shared with the callback, which runs after this function has returned. The song option is
    // not required: left out, it stays "" and selects the built-in song.
    auto image = std::make_shared<std::string>();
    auto bank = std::make_shared<std::string>();
    auto sustain = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand("info", "Describe a song image, or the image a MIDI file imports into");
    command->add_option("image", *image, "Song image or MIDI file ('-' = stdin; default: the built-in song)");
    command->add_option("--bank", *bank, "sound bank (TOML) for a MIDI file (default: the built-in General MIDI set)");
    command->add_flag("--sustain", *sustain, sustainPedalHelp);
    command->callback([image, bank, sustain]() {
        int code = runInfo(*image, *bank, std::cout, std::cerr, *sustain);
        if (code != 0) throw CLI::RuntimeError(code);
    });
}
