// Channel strip operations, in the order the strip drives its effects.
#include "synth/channel.h"

#include "synth/modules/dsp.h"

void Channel::init() {
    distortion.init();
    chorus.init();
    compressor.init();
}

void Channel::update(ChannelParams& params, SoundProgram program, const ChannelControls& controls,
                     DspContext& dsp) {
    buildChannelParams(program, controls.controller, params);
    set(params, dsp);
}

void Channel::set(const ChannelParams& params, DspContext& dsp) {
    const float* p = params.value;
    volumeGain = p[cpChannelVolume] / 128.0f * 0.6f;
    aux1Gain = p[cpAux1Send] / 128.0f * 0.6f * volumeGain;
    aux2Gain = p[cpAux2Send] / 128.0f * 0.6f * volumeGain;
    fxOrder = roundToInt32(p[cpFxOrder]);
    distortion.set(p + cpDistortion, dsp);
    chorus.set(p + cpChorus, dsp);
    compressor.set(p + cpCompressor, dsp);
    boost.set(p[cpBoost], dsp);
}

void Channel::render(float* channelBuffer, int count, float* levelScratch, int32_t simdLevel) {
    compressor.render(channelBuffer, count, levelScratch, simdLevel, boost);   // and the boost
    if (fxOrder == 0) {
        distortion.renderStereo(channelBuffer, channelBuffer, count, simdLevel);
        chorus.renderInsert(channelBuffer, count, simdLevel);
    } else {
        chorus.renderInsert(channelBuffer, count, simdLevel);
        distortion.renderStereo(channelBuffer, channelBuffer, count, simdLevel);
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
