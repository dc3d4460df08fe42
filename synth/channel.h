// One channel strip: compressor, bass boost, distortion and chorus on the sum of the
// channel's voices, then the two send buses and the master mix.
#pragma once
#include <cstdint>
#include <type_traits>

#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/modules/distortion.h"
#include "synth/sound_program.h"

struct Channel {
    float volumeGain;        // channelVolume / 128 * 0.6
    float aux1Gain;          // reverb send, includes volumeGain
    float aux2Gain;          // delay send, includes volumeGain
    int32_t fxOrder;         // 0 distortion before chorus, other chorus first
    BassBoost boost;
    Distortion distortion;   // stereo use
    ModDelay chorus;         // lines of 2048 floats attached by the engine
    Compressor compressor;

    void init();   // the chorus lines must be attached first
    // Rebuilds params from the program and the channel's controllers, then applies them.
    // With applied true, params holds what the effects were last set from (no init since),
    // and effects whose parameters are unchanged keep their settings, as Voice::update does.
    void update(ChannelParams& params, SoundProgram program, const ChannelControls& controls, DspContext& dsp,
                bool applied = false);
    // With last (the parameters of the previous set, no init since), effects whose
    // parameters equal their last ones are left as they are.
    void set(const ChannelParams& params, DspContext& dsp, const ChannelParams* last = nullptr);
    // The strip on count interleaved stereo frames in place; levelScratch holds 2 * count floats.
    // simdLevel (SimdLevel) picks the effects' vector paths; every level gives the same bits.
    void render(float* channelBuffer, int count, float* levelScratch, int32_t simdLevel = 0);
    // render in two steps: the compressor and the boost, then the rest of the strip.
    void compress(float* channelBuffer, int count, float* levelScratch, int32_t simdLevel = 0);
    void renderEffects(float* channelBuffer, int count, int32_t simdLevel = 0);
    // compress of channels[k] on channelBuffers[k] for each of the count channels: the same
    // bits, with several strips side by side in vector lanes above the scalar level
    // (compressors of one detector, and shelves of strips whose compressor is off).
    static void compressGroup(Channel* const* channels, float* const* channelBuffers, int count, int frames,
                              float* levelScratch, int32_t simdLevel);
    // The sends into the mono aux buses and the channel into the stereo master mix, with the
    // kernels of simdLevel.
    void addToBuses(const float* channelBuffer, float* aux1Buffer, float* aux2Buffer,
                    float* masterBuffer, int count, int32_t simdLevel = 0) const;
};
static_assert(std::is_trivially_copyable_v<Channel>);
