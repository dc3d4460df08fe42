// Live MIDI input on the built-in General MIDI set, as canto-tool play takes it without a song
// or bank: the image the live engine plays and the translation of channel messages into the
// engine's commands.
//
// An image holds 128 programs and the set has 134, so the image's patch map is 128 slots of
// one size that program changes fill from the whole set; a slot that no channel selects is
// taken again, the one selected longest ago first (but slot 0, program 0, stays). Channel 10's keys play the kit's programs
// and notes as import --gm maps them, each kit program on a channel of its own, and channel 16
// (the speech voice's in the engine) plays on one as well: channel 10 holds the first kit
// program, the rest take the highest channels that live input has not used, and give them back
// (their notes released) when it does. With no channel left, a kit program plays with the
// sound of channel 10's and channel 16 is not heard. A pan (controller 10) of channels 1-15
// but 10 selects a copy of the channel's program with that panning, as import gives a
// channel's programs its first pan.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class GeneralMidiLive {
public:
    static constexpr int32_t slotCount = 128;
    // The sources that live input plays: MIDI channels 1-16 (0..15), and past them the kit's
    // programs (10 itself stands for none: its keys go by the kit).
    static constexpr int32_t kitSource = 16;
    static constexpr int32_t kitPrograms = 6;
    // Command bytes for one message (a claimed channel's notes released and its setup, then
    // the message, or a controller of channel 10 for every kit program), and for a restore.
    static constexpr int32_t maxCommandBytes = 3 * (kitPrograms + 1) + 2 + 3 * 7;
    static constexpr int32_t maxRestoreBytes = 16 * (2 + 3 * 7);

    GeneralMidiLive();
    // The image to play: no events, the set's globals, every slot holding program 0.
    const std::vector<uint8_t>& image() const { return image_; }
    // The copy of image() that the engine plays: the slots that translate fills from now on.
    // It stays where it is, and only the thread that renders it translates.
    void attach(uint8_t* playingImage);

    // The commands for one channel message (status, data1, data2; a note-off as 0x8n or as a
    // note-on of velocity 0), written at out without the end byte; returns their length, at
    // most maxCommandBytes. Pressure and pitch bend give none: the engine takes neither.
    int32_t translate(const uint8_t* message, uint8_t* out);
    // For an engine that has been set up again from the image (every channel at program 0
    // with its first controllers, no note sounding): the commands that give each channel in
    // use its program and controllers again; at most maxRestoreBytes.
    int32_t restore(uint8_t* out);

    int32_t slotProgram(int32_t slot) const { return slotProgram_[size_t(slot)]; }   // set program, -1 = free
    int32_t slotPan(int32_t slot) const { return slotPan_[size_t(slot)]; }           // -1 = the program's own
    int32_t channelOf(int32_t source) const;   // engine channel of a source, -1 = none

private:
    struct Writer;
    int32_t slotFor(int32_t program, int32_t pan);
    int32_t claim(int32_t midiChannel, Writer& w);   // the engine channel of channels 1-15 but 10
    int32_t borrow(int32_t source, Writer& w);       // that of channel 16 or a kit program
    void setUp(int32_t channel, int32_t source, Writer& w);
    int32_t programOf(int32_t source) const;
    int32_t panOf(int32_t source) const;
    int32_t controllerChannel(int32_t source) const;

    std::vector<uint8_t> image_;
    std::vector<std::vector<uint8_t>> programs_;   // the set's programs' bytes, by set number
    uint8_t* slots_ = nullptr;                     // the playing image's first slot
    uint32_t slotBytes_ = 0;
    std::array<int16_t, slotCount> slotProgram_;
    std::array<int16_t, slotCount> slotPan_;       // panning byte the copy has, -1 = the program's
    std::array<uint32_t, slotCount> slotUsed_{};   // clock_ when last selected
    uint32_t clock_ = 0;
    std::array<int16_t, 16> channelSlot_;          // the slot each engine channel selects
    std::array<int8_t, 16> owner_;                 // the source each engine channel plays, -1 = none
    std::array<int8_t, kitSource + kitPrograms> channel_;   // engine channel of each source, -1 = none
    std::array<uint8_t, 16> program_{};            // General MIDI program of each MIDI channel
    std::array<int16_t, 16> pan_;                  // and its pan, -1 = none yet
    std::array<std::array<uint8_t, 8>, 16> controllers_{};   // of each MIDI channel, 1..7 used
    // Held notes of the sources that move: per MIDI note of channel 16, and per key of channel
    // 10, the engine channel (-1 = none) and note it plays on.
    std::array<int8_t, 128> speechNoteChannel_;
    std::array<int8_t, 128> drumChannel_;
    std::array<uint8_t, 128> drumNote_{};
};
