// Live input on the built-in General MIDI set: slots filled from the set, sources on channels.
#include "tools/gm_live.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "player/song_image.h"
#include "synth/engine_state.h"
#include "tools/bank.h"
#include "tools/gm_map.h"
#include "tools/image_writer.h"

namespace {

constexpr int32_t speechSource = speechChannel;   // MIDI channel 16 plays on a channel it borrows
constexpr uint8_t allNotesOff = 123;
constexpr uint8_t panController = 10;
// The patch map opens with one 32-bit offset per slot, 4 * 128 = 512 bytes, so slot 0 begins 512
// bytes into it.
constexpr int32_t tableBytes = 4 * GeneralMidiLive::slotCount;

} // namespace

// Appends commands at out and counts their bytes in length. It checks no bounds: the buffer must
// have room for maxCommandBytes or, for restore, maxRestoreBytes.
struct GeneralMidiLive::Writer {
    uint8_t* out;
    int32_t length = 0;
    void put(uint8_t status, uint8_t data) {
        out[length++] = status;
        out[length++] = data;
    }
    void put(uint8_t status, uint8_t data1, uint8_t data2) {
        put(status, data1);
        out[length++] = data2;
    }
};

GeneralMidiLive::GeneralMidiLive() {
    const SoundSet& set = generalMidiSet();
    programs_.resize(size_t(kitBase + kitPrograms));
    for (const BankProgram& p : set.sounds.programs) {
        if (p.number < 0 || p.number >= int32_t(programs_.size())) continue;
        appendProgram(programs_[size_t(p.number)], p);
        // The largest program sets the slot size, so slotFor can copy any program into any slot
        // without touching the next one.
        slotBytes_ = std::max(slotBytes_, uint32_t(programs_[size_t(p.number)].size()));
    }
    for (const std::vector<uint8_t>& bytes : programs_)
        if (bytes.empty()) throw std::logic_error("the General MIDI set lacks a program");
    for (const BankProgram& p : set.sounds.programs)
        if (p.number >= int32_t(programs_.size()))
            throw std::logic_error("the General MIDI kit has more programs than live input plays");
    // translate turns a key's program into a source index without an upper check, so a number past
    // the kit must stop construction. A key without an entry holds -1, passes here and is ignored
    // there.
    for (const ProgramMap::DrumKey& key : set.map.drums)
        if (key.program >= int32_t(programs_.size()))
            throw std::logic_error("a drum key of the General MIDI set plays no kit program");

    ImageWriter::SongData song;
    song.globals.assign(set.sounds.globals.begin(), set.sounds.globals.end());
    for (int32_t k = 0; k < slotCount; ++k)
        ImageWriter::putU32(song.patchMap, uint32_t(tableBytes) + uint32_t(k) * slotBytes_);
    for (int32_t k = 0; k < slotCount; ++k) {
        std::vector<uint8_t> slot = programs_[0];
        slot.resize(slotBytes_, 0);
        song.patchMap.insert(song.patchMap.end(), slot.begin(), slot.end());
    }
    ImageWriter::WriteResult written = ImageWriter::writeSongImage(song);
    if (written.image.empty()) throw std::logic_error("the General MIDI live image: " + written.error);
    image_ = std::move(written.image);

    // All slots hold program 0, but only slot 0 is entered so: the others count as free, and
    // slotFor fills them before it takes a slot from another program.
    slotProgram_.fill(-1);
    slotProgram_[0] = 0;   // every channel starts on program 0
    slotPan_.fill(-1);
    pan_.fill(-1);
    channelSlot_.fill(0);
    owner_.fill(-1);
    channel_.fill(-1);
    for (auto& c : controllers_) c[7] = 127;   // as the engine starts
    speechNoteChannel_.fill(-1);
    drumChannel_.fill(-1);
}

// Must run before translate or restore: both reach slotFor, which writes through slots_, null
// until here.
void GeneralMidiLive::attach(uint8_t* playingImage) {
    SongImage view;
    if (!parseSongImage(playingImage, view)) throw std::logic_error("the General MIDI live image does not parse");
    slots_ = const_cast<uint8_t*>(view.patchMap) + tableBytes;   // the view reads the playing image
}

int32_t GeneralMidiLive::channelOf(int32_t source) const { return channel_[size_t(source)]; }

int32_t GeneralMidiLive::programOf(int32_t source) const {
    return source >= kitSource ? kitBase + source - kitSource : program_[size_t(source)];
}

int32_t GeneralMidiLive::panOf(int32_t source) const {   // (a pan moves with its channel's own notes only)
    return source == speechSource || source >= kitSource ? -1 : pan_[size_t(source)];
}

int32_t GeneralMidiLive::controllerChannel(int32_t source) const {
    return source >= kitSource ? drumChannel : source;
}

// Takes a slot that already holds this program with this pan, else a free one, else the unselected
// one used longest ago. A slot that a channel selects is not overwritten. The last step cannot run
// dry: 16 channels and slot 0 keep at most 17 of the 128.
int32_t GeneralMidiLive::slotFor(int32_t program, int32_t pan) {
    ++clock_;
    int32_t slot = -1;
    for (int32_t k = 0; k < slotCount && slot < 0; ++k)
        if (slotProgram_[size_t(k)] == program && slotPan_[size_t(k)] == pan) slot = k;
    if (slot < 0) {
        // Slot 0 keeps program 0: an engine set up from the image reads it for every channel,
        // and a seek prepares one on another thread while this one plays.
        bool selected[slotCount] = {true};
        for (int16_t s : channelSlot_) selected[s] = true;
        for (int32_t k = 1; k < slotCount && slot < 0; ++k)
            if (slotProgram_[size_t(k)] < 0) slot = k;
        for (int32_t k = 1; k < slotCount && slot < 0; ++k)
            if (!selected[k]) slot = k;
        // A free slot found above survives this loop, since its slotUsed_ is still 0 and nothing
        // is lower. Otherwise the search moves from the first unselected slot to older ones.
        for (int32_t k = slot + 1; k < slotCount; ++k)
            if (!selected[k] && slotProgram_[size_t(k)] >= 0 && slotUsed_[size_t(k)] < slotUsed_[size_t(slot)])
                slot = k;
        const std::vector<uint8_t>& bytes = programs_[size_t(program)];
        uint8_t* to = slots_ + size_t(slot) * slotBytes_;
        std::memcpy(to, bytes.data(), bytes.size());
        if (pan >= 0) to[0] = uint8_t(pan);   // the program's panning byte
        slotProgram_[size_t(slot)] = int16_t(program);
        slotPan_[size_t(slot)] = int16_t(pan);
    }
    slotUsed_[size_t(slot)] = clock_;
    return slot;
}

// Writes 23 bytes: for channel 3 and slot 5, C3 05, then B3 01 v up to B3 07 v. All seven
// controllers are sent, to replace what an earlier source left on the channel. The pan is not
// among them because the slot's copy carries it.
void GeneralMidiLive::setUp(int32_t channel, int32_t source, Writer& w) {
    const int32_t slot = slotFor(programOf(source), panOf(source));
    channelSlot_[size_t(channel)] = int16_t(slot);
    w.put(uint8_t(0xC0 | channel), uint8_t(slot));
    const auto& values = controllers_[size_t(controllerChannel(source))];
    for (int32_t n = 1; n <= 7; ++n) w.put(uint8_t(0xB0 | channel), uint8_t(n), values[size_t(n)]);
}

int32_t GeneralMidiLive::claim(int32_t midiChannel, Writer& w) {
    const int32_t was = owner_[size_t(midiChannel)];
    if (was == midiChannel) return midiChannel;
    if (was >= 0) {   // lent to a source that moves: its notes end, its next ones go elsewhere
        w.put(uint8_t(0xB0 | midiChannel), allNotesOff, 0);
        channel_[size_t(was)] = -1;
        // The notes held here were just released. Without their entries a late note-off finds no
        // channel and cannot end a note of the new owner.
        for (auto* held : {&speechNoteChannel_, &drumChannel_})
            for (int8_t& c : *held)
                if (c == midiChannel) c = -1;
    }
    owner_[size_t(midiChannel)] = int8_t(midiChannel);
    channel_[size_t(midiChannel)] = int8_t(midiChannel);
    setUp(midiChannel, midiChannel, w);
    return midiChannel;
}

// A kit program tries channel 10 first, then the search runs down from channel 15: with nothing
// else in use, the first three kit programs land on 10, 15 and 14. The source keeps its channel
// until claim takes it back.
int32_t GeneralMidiLive::borrow(int32_t source, Writer& w) {
    if (channel_[size_t(source)] >= 0) return channel_[size_t(source)];
    int32_t channel = -1;
    if (source >= kitSource && owner_[drumChannel] < 0) channel = drumChannel;
    for (int32_t c = speechChannel - 1; c >= 0 && channel < 0; --c)
        if (c != drumChannel && owner_[size_t(c)] < 0) channel = c;
    if (channel < 0) return source >= kitSource ? drumChannel : -1;   // with channel 10's sound
    owner_[size_t(channel)] = int8_t(source);
    channel_[size_t(source)] = int8_t(channel);
    setUp(channel, source, w);
    return channel;
}

// Note-offs become note-ons of velocity 0, so the code below handles one form. The masks keep the
// table indices within 0..127. All three bytes are read, even for a program change, which uses
// two.
int32_t GeneralMidiLive::translate(const uint8_t* message, uint8_t* out) {
    Writer w{out};
    uint8_t kind = message[0] & 0xF0;
    const int32_t midiChannel = message[0] & 0x0F;
    const uint8_t data1 = message[1] & 0x7F;
    uint8_t data2 = message[2] & 0x7F;
    if (kind == 0x80) {
        kind = 0x90;
        data2 = 0;
    }
    if (kind != 0x90 && kind != 0xB0 && kind != 0xC0) return 0;
    // Stored before a channel is chosen, so that a setup written later, in this call or at a first
    // note, carries the value.
    if (kind == 0xB0 && data1 >= 1 && data1 <= 7) controllers_[size_t(midiChannel)][data1] = data2;

    if (midiChannel == drumChannel) {
        if (kind == 0xB0) {   // to every kit program's channel
            for (int32_t k = 0; k < kitPrograms; ++k)
                if (channel_[size_t(kitSource + k)] >= 0)
                    w.put(uint8_t(0xB0 | channel_[size_t(kitSource + k)]), data1, data2);
        } else if (kind == 0x90 && data2 > 0) {   // one kit only: program changes select nothing
            const ProgramMap::DrumKey& key = generalMidiSet().map.drums[data1];
            if (key.program < kitBase) return w.length;
            const int32_t channel = borrow(kitSource + key.program - kitBase, w);
            // Kept per key so that the release goes to the channel and note that were started; the
            // entry is cleared then, and a second release sends nothing.
            drumChannel_[data1] = int8_t(channel);
            drumNote_[data1] = key.note;
            w.put(uint8_t(0x90 | channel), key.note, data2);
        } else if (kind == 0x90 && drumChannel_[data1] >= 0) {
            w.put(uint8_t(0x90 | drumChannel_[data1]), drumNote_[data1], 0);
            drumChannel_[data1] = -1;
        }
        return w.length;
    }

    if (kind == 0xC0) program_[size_t(midiChannel)] = data1;
    const bool pan = kind == 0xB0 && data1 == panController && midiChannel != speechSource;
    if (pan) pan_[size_t(midiChannel)] = data2;
    int32_t channel;
    if (midiChannel == speechSource) {
        // A release follows its own note's channel; other messages go to the channel that the
        // source has now, if any. Only a sounding note borrows one.
        channel = kind == 0x90 && data2 == 0 ? speechNoteChannel_[data1] : channel_[size_t(speechSource)];
        if (kind == 0x90 && data2 > 0) channel = borrow(speechSource, w);
        if (channel < 0) return w.length;   // no channel yet: its setup will carry the change
        if (kind == 0x90) speechNoteChannel_[data1] = data2 > 0 ? int8_t(channel) : -1;
    } else {
        // Read before claim, which changes the owner. On a first claim setUp has already selected
        // the new program or pan, stored above, and a second program change would be redundant.
        const bool claimed = owner_[size_t(midiChannel)] == midiChannel;
        channel = claim(midiChannel, w);
        if ((kind == 0xC0 || pan) && !claimed) return w.length;   // the setup selected it
    }
    if (kind == 0xC0 || pan) {   // the program, or its copy with the new pan
        const int32_t slot = slotFor(program_[size_t(midiChannel)], panOf(midiChannel));
        channelSlot_[size_t(channel)] = int16_t(slot);
        w.put(uint8_t(0xC0 | channel), uint8_t(slot));
    } else {
        w.put(uint8_t(kind | channel), data1, data2);
    }
    return w.length;
}

int32_t GeneralMidiLive::restore(uint8_t* out) {
    Writer w{out};
    // The engine is back on slot 0 everywhere with no note sounding, so the old selections and
    // held notes are forgotten. Owners, programs, pans and controllers stay, and setUp sends them
    // again.
    channelSlot_.fill(0);
    speechNoteChannel_.fill(-1);
    drumChannel_.fill(-1);
    for (int32_t c = 0; c < 16; ++c)
        if (owner_[size_t(c)] >= 0) setUp(c, owner_[size_t(c)], w);
    return w.length;
}
