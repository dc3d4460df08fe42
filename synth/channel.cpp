// Channel strip operations, in the order the strip drives its effects.
#include "synth/channel.h"

#include <cstring>

#include "synth/modules/dsp.h"

void Channel::init() {
    distortion.init();
    chorus.init();
    compressor.init();
}

void Channel::update(ChannelParams& params, SoundProgram program, const ChannelControls& controls,
                     DspContext& dsp, bool applied) {
    ChannelParams fresh;
    buildChannelParams(program, controls.controller, fresh);
    set(fresh, dsp, applied ? &params : nullptr);
    params = fresh;
}

namespace {

// True when an effect's count parameters at offset are the same bits in both sets.
inline bool sameParams(const float* a, const ChannelParams* last, int offset, int count) {
    return last && std::memcmp(a + offset, last->value + offset, sizeof(float) * size_t(count)) == 0;
}

} // namespace

void Channel::set(const ChannelParams& params, DspContext& dsp, const ChannelParams* last) {
    const float* p = params.value;
    volumeGain = p[cpChannelVolume] / 128.0f * 0.6f;
    aux1Gain = p[cpAux1Send] / 128.0f * 0.6f * volumeGain;
    aux2Gain = p[cpAux2Send] / 128.0f * 0.6f * volumeGain;
    fxOrder = roundToInt32(p[cpFxOrder]);
    if (!sameParams(p, last, cpDistortion, 4)) distortion.set(p + cpDistortion, dsp);
    if (!sameParams(p, last, cpChorus, 7)) chorus.set(p + cpChorus, dsp);
    if (!sameParams(p, last, cpCompressor, 9)) compressor.set(p + cpCompressor, dsp);
    if (!sameParams(p, last, cpBoost, 1)) boost.set(p[cpBoost], dsp);
}

void Channel::render(float* channelBuffer, int count, float* levelScratch) {
    compressor.render(channelBuffer, count, levelScratch);
    boost.render(channelBuffer, count);
    if (fxOrder == 0) {
        distortion.renderStereo(channelBuffer, channelBuffer, count);
        chorus.renderInsert(channelBuffer, count);
    } else {
        chorus.renderInsert(channelBuffer, count);
        distortion.renderStereo(channelBuffer, channelBuffer, count);
    }
}

void Channel::addToBuses(const float* channelBuffer, float* aux1Buffer, float* aux2Buffer,
                         float* masterBuffer, int count) const {
    // The sends take the plain sum of both sides, not their mean.
    if (aux1Gain != 0.0f)
        for (int i = 0; i < count; ++i)
            aux1Buffer[i] += (channelBuffer[2 * i] + channelBuffer[2 * i + 1]) * aux1Gain;
    if (aux2Gain != 0.0f)
        for (int i = 0; i < count; ++i)
            aux2Buffer[i] += (channelBuffer[2 * i] + channelBuffer[2 * i + 1]) * aux2Gain;
    for (int i = 0; i < 2 * count; ++i) masterBuffer[i] += channelBuffer[i] * volumeGain;
}
