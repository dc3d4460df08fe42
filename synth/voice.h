// One synthesizer voice: three oscillators, two filters, a distortion, two envelopes and two
// LFOs under the program's modulation matrix, panned into its channel's stereo buffer.
#pragma once
#include <cstdint>
#include <type_traits>

#include "synth/modules/distortion.h"
#include "synth/modules/envelope.h"
#include "synth/modules/filter.h"
#include "synth/modules/lfo.h"
#include "synth/modules/oscillator.h"
#include "synth/sound_program.h"

// Voices rendered together, two filters each at most.
constexpr int maxVoiceGroup = maxFilterLanes / 2;

struct Voice {
    int32_t note;            // note number of the current or last note
    float velocity;          // note-on velocity, 1..127
    int32_t gate;            // 1 from note on until note off
    float currentGain;       // output gain, ramped toward envelope 1 output / 128
    float gainStep;          // per-sample change of currentGain in this frame
    float transpose;         // semitones: transpose parameter - 64
    int32_t filterRouting;   // 0 filter 1 only, 2 parallel, other serial
    float gainLeft;          // panning gains, constant power
    float gainRight;
    float filter1Gain;       // parallel-routing gains from filterBalance
    float filter2Gain;
    int32_t keySync;         // non-zero: oscillator phases restart at note on
    Oscillator oscillators[3];
    Filter filters[2];
    Envelope envelopes[2];   // envelope 1 off = the voice has finished
    Lfo lfos[2];
    Distortion distortion;   // mono use
    const uint8_t* builtFrom;   // program bytes of the last update's parameters

    void init(DspContext& dsp);   // takes five noise seeds from dsp
    // Rebuilds params from the program and the channel's controllers, then applies them.
    // With applied true, params holds what the modules were last set from by an update (no
    // init or set since): a module whose parameters are unchanged keeps its settings instead
    // of computing them again, which gives the same settings; and from the same program (its
    // bytes where they were, unchanged) only the modulated parameters are built again.
    void update(VoiceParams& params, SoundProgram program, const ChannelControls& controls, DspContext& dsp,
                bool applied = false);
    // Every field and module set from params.
    void set(const VoiceParams& params, DspContext& dsp);
    // set with the parameters that differ from the last ones given, bit i for parameter i
    // (all of them after an init): the voice's own settings and modules from the others
    // stay as they are.
    void apply(const float* params, DspContext& dsp, uint64_t changed);
    void noteOn(int32_t noteNumber, int32_t noteVelocity, DspContext& dsp);   // velocity not 0
    void noteOff();
    void tick(const DspContext& dsp);
    // Adds count samples, panned, into the interleaved stereo channelBuffer; voiceBuffer
    // and filter2Buffer are mono scratch of count floats each. A group of one.
    void render(float* channelBuffer, float* voiceBuffer, float* filter2Buffer, int count);
    // Up to maxVoiceGroup voices' mono signals (oscillators, filters, distortion), each into
    // its own buffer, with a filter2Buffer each; then mixInto adds one into the channel. The
    // same samples as rendering them one by one, and faster: all their filters run side by side.
    static void renderGroup(Voice* const* voices, float* const* buffers,
                            float* const* filter2Buffers, int n, int count);
    // Any number of voices' mono signals as renderGroup makes them, with the kernels of
    // simdLevel (SimdLevel): all their noise oscillators as vector lanes first, each into
    // its own of the noiseBuffers (three per voice), the other oscillators a voice at a time,
    // then all their filters as lanes, the first filters (and the parallel second ones) in
    // one pass and the serial second filters in a second.
    static void renderLanes(Voice* const* voices, float* const* buffers, float* const* filter2Buffers,
                            float* const* noiseBuffers, int n, int count, int32_t simdLevel);
    void mixInto(float* channelBuffer, const float* voiceBuffer, int count);
    // False when the frame's mono signal or a state carried to the next frame is infinite
    // or NaN: the voice must then be silenced before it spreads them.
    // The buffer is checked with the kernels of simdLevel (SimdLevel).
    bool finite(const float* voiceBuffer, int count, int32_t simdLevel = 0) const;
    bool statesFinite() const;   // finite without the buffer
    void silence(DspContext& dsp);   // init, and the output gain back to 0
};
static_assert(std::is_trivially_copyable_v<Voice>);
