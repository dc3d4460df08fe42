// The synthesizer as an object: 32 voices on 16 channels, fed by command streams and rendered
// in control frames of frameLength samples, with its master chain and speech voice.
#pragma once
#include <cstdint>
#include <type_traits>

#include "speech/speech_synth.h"
#include "synth/engine_state.h"
#include "synth/modules/dsp.h"

// One engine owns all of its state; engines side by side share nothing, so each may run on
// its own thread. A plain record: it needs no constructor (zeroed static storage, or a
// value-initialised object, is ready for init) and no heap, and a plain copy is a snapshot.
// The delay lines are reached through pointers into the engine itself: a snapshot may be
// copied back over the engine it was taken from at any time; a copy that is to run in
// another place must be given its own lines with relocate() first.
//
// Threads: every call on one engine must come from one thread at a time (in the piece, the
// output thread). Units: samples and frames at the rate given to init; stereo is
// interleaved left, right; full scale is +-1.0.
class SynthEngine {
public:
    // Clears the engine block and prepares every module for sampleRate (Hz; the songs are
    // made for songSampleRate, and above maxSampleRate the control frames run slightly long
    // so that they fit the buffers). patchMap must outlive the engine's use of it. Keeps the
    // mute mask, the noise-seed setting and the speech observer.
    void init(const uint8_t* patchMap, int32_t sampleRate);
    void setGlobals(const uint8_t* globals);         // the 22 GlobalsBlock bytes
    void setLyricTable(const char* const* texts);    // 256 texts of the speech voice
    // The programs changed under the patch map (new sounds swapped in): every voice and strip
    // builds its parameters afresh at its next frame.
    void programsChanged();
    void processCommands(const uint8_t* commands);   // a CommandStream ended by 0xFD

    // Without secondOutput: count interleaved stereo frames into output, overwriting.
    // With it: count left samples into output and count right samples into secondOutput,
    // overwritten when add is 0, added to otherwise. Any split of a request gives the same
    // samples.
    void render(float* output, int32_t count, float* secondOutput = nullptr, int32_t add = 0);

    int32_t getFrameLength() const;            // samples per control frame
    void getVoiceCounts(int32_t* out) const;   // 17 values: per channel, then the total
    void getChannelPrograms(int32_t* out) const;   // 16 values

    // Host-side mute mask (bit c silences channel c where it enters the mix and the sends).
    // Voice allocation and every other channel are unaffected. 0 in a fresh engine.
    void setMuteMask(uint32_t mask);
    // Noise seeds from a fixed sequence, so renders repeat bit for bit; set before init.
    void setNoiseSeed(uint32_t seed);
    void clearNoiseSeed();   // seeds from the processor's counter again (the default)

    // Points the engine's internal references at its own storage, after a plain copy of
    // another engine into this one.
    void relocate();

    SynthState block;            // the engine block (cleared by init, layout fixed)
    DspContext dsp;              // sample-rate constants, noise seeds, pow2 memo
    SpeechSynth::State speech;   // the speech voice of channel 16
    FrameBuffers buffers;
    DelayLines lines;
    RenderJob job;               // the render call's bookkeeping
    uint32_t muteMask;
    int32_t simdLevel;           // SimdLevel of the lane kernels: bestSimdLevel() from init
    // Bit v (voices) or c (channel strips): the block's voiceParams[v] or channelParams[c]
    // are what its modules were last set from, with no init since, so that modules whose
    // parameters stay the same can keep their settings.
    uint32_t voicesApplied;
    uint32_t channelsApplied;
    ChannelControls channelInputs[channelCount];   // what channelParams[c] was built from, with bit c
    SpeechObserver speechObserver;   // test hook, nullptr = none

private:
    void attachLines();
    void speechNoteOn();
    void speechNoteOff();
    void speechController(int32_t number, int32_t value);
    SoundProgram channelProgram(int32_t c) const;
    void updateVoice(int32_t v);
    template <typename Accept>
    int32_t oldestVoice(Accept accept) const;
    int32_t allocateVoice(int32_t c, int32_t maxPoly);
    void noteOff(int32_t c, int32_t note);
    void noteOn(int32_t c, int32_t note, int32_t velocity);
    void programChange(int32_t c, int32_t program);
    void controller(int32_t c, int32_t number, int32_t value);
    void mixFrame(int32_t n);
    void startFrame();
};
static_assert(voiceCount <= 32 && channelCount <= 32, "one bit each in voicesApplied and channelsApplied");
static_assert(std::is_trivially_copyable_v<SynthEngine> && std::is_trivially_default_constructible_v<SynthEngine>);
