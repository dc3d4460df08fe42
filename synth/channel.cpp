// Channel strip operations, in the order the strip drives its effects.
#include "synth/channel.h"

#include <cstring>

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/lane_vector.h"
#include "synth/lanes/mix_lanes.h"
#include "synth/lanes/strip_lanes.h"
#include "synth/modules/dsp.h"

// Turns a channel's controller values into gains and effect settings, then runs its sound through
// the strip in stages. update has to come first, since set stores the gains and the effect order
// the later stages read. Each block then goes through compressor and boost, through distortion and
// chorus, and is added to the buses by addToBuses. compressGroup does the first stage for several
// channels at once, in place of their own compress calls; renderEffects follows for each channel.
void Channel::init() {
    distortion.init();
    chorus.init();
    compressor.init();
    boost.clearState();   // an infinity in its history would stay there
}

// params holds the values of the last update and applied tells whether the effects still carry
// them. If not, no old values are passed for comparison, and params is only written.
void Channel::update(ChannelParams& params, SoundProgram program, const ChannelControls& controls,
                     DspContext& dsp, bool applied) {
    ChannelParams fresh;
    buildChannelParams(program, controls.controller, fresh);
    set(fresh, dsp, applied ? &params : nullptr);
    // Stored only now, because set compares fresh against the old contents.
    params = fresh;
}

void Channel::set(const ChannelParams& params, DspContext& dsp, const ChannelParams* last) {
    const float* p = params.value;
    volumeGain = p[cpChannelVolume] / 128.0f * 0.6f;
    // The sends follow the channel volume: volume 128 gives 0.6, and a send of 64 then gives 0.5 *
    // 0.6 * 0.6 = 0.18.
    aux1Gain = p[cpAux1Send] / 128.0f * 0.6f * volumeGain;
    aux2Gain = p[cpAux2Send] / 128.0f * 0.6f * volumeGain;
    fxOrder = roundToInt32(p[cpFxOrder]);
    // Each count must cover every value the effect reads from that offset on; a value outside it
    // could change without reaching the effect.
    if (!sameParams(p, last, cpDistortion, 4)) distortion.set(p + cpDistortion, dsp);
    if (!sameParams(p, last, cpChorus, 7)) chorus.set(p + cpChorus, dsp);
    if (!sameParams(p, last, cpCompressor, 9)) compressor.set(p + cpCompressor, dsp);
    if (!sameParams(p, last, cpBoost, 1)) boost.set(p[cpBoost], dsp);
}

void Channel::render(float* channelBuffer, int count, float* levelScratch, int32_t simdLevel) {
    compress(channelBuffer, count, levelScratch, simdLevel);
    renderEffects(channelBuffer, count, simdLevel);
}

void Channel::compress(float* channelBuffer, int count, float* levelScratch, int32_t simdLevel) {
    compressor.render(channelBuffer, count, levelScratch, simdLevel, boost);   // and the boost
}

namespace {

// Channels whose strips start in one pass of compressGroupLanes.
struct StripPass {
    // The four arrays run in parallel: one index is one channel. Nothing checks the limit, so the
    // pass has to be run or emptied once it reaches the group width.
    Channel* channels[stripGroupLimit];
    Compressor* compressors[stripGroupLimit];
    BassBoost* boosts[stripGroupLimit];
    float* buffers[stripGroupLimit];
    int count;

    void add(Channel& channel, float* buffer, bool compressing) {
        channels[count] = &channel;
        // A null entry marks a stage this channel does not take part in, so compressors and lone
        // boosts can share a pass.
        compressors[count] = compressing ? &channel.compressor : nullptr;
        boosts[count] = channel.boost.active() ? &channel.boost : nullptr;
        buffers[count++] = buffer;
    }
    void run(int frames, float* levelScratch, int32_t simdLevel) {
        // A single channel takes the ordinary path, the only one here that uses levelScratch. An
        // empty pass does nothing.
        if (count == 1) channels[0]->compress(buffers[0], frames, levelScratch, simdLevel);
        else if (count > 1) compressGroupLanes(compressors, boosts, buffers, count, frames, simdLevel);
        count = 0;
    }
};

} // namespace

void Channel::compressGroup(Channel* const* channels, float* const* channelBuffers, int count, int frames,
                            float* levelScratch, int32_t simdLevel) {
    const int width = stripGroupChannels(simdLevel);
    if (width < 2) {
        for (int k = 0; k < count; ++k) channels[k]->compress(channelBuffers[k], frames, levelScratch, simdLevel);
        return;
    }
    // Compressors of one detector side by side; the shelves of channels whose compressor is
    // off fill the places left in those passes, and the rest run side by side on their own.
    StripPass byDetector[4];
    StripPass shelves;
    // count has no initial value of its own, so it must be cleared before the first add.
    for (StripPass& pass : byDetector) pass.count = 0;
    shelves.count = 0;
    for (int k = 0; k < count; ++k) {
        Channel& channel = *channels[k];
        // Bit 2 of mode means the compressor is off, and the low two bits pick the pass. A channel
        // with neither compressor nor active boost is left out and its buffer stays as it is.
        if (!(channel.compressor.mode & 4)) {
            StripPass& pass = byDetector[channel.compressor.mode & 3];
            pass.add(channel, channelBuffers[k], true);
            // Full passes run at once, so after the loop each holds fewer than width channels.
            // Channels may therefore run in another order than given.
            if (pass.count == width) pass.run(frames, levelScratch, simdLevel);
        } else if (channel.boost.active()) {
            shelves.add(channel, channelBuffers[k], false);
            if (shelves.count == width) {
                BassBoost::renderGroup(shelves.boosts, shelves.buffers, shelves.count, frames, simdLevel);
                shelves.count = 0;
            }
        }
    }
    for (StripPass& pass : byDetector) {
        if (pass.count == 0) continue;
        // With width 4, three compressors and two waiting boosts, one boost joins the pass and the
        // other is left for the call at the end. Boosts are taken from the back, so the rest stay
        // contiguous.
        while (pass.count < width && shelves.count > 0) {
            --shelves.count;
            pass.add(*shelves.channels[shelves.count], shelves.buffers[shelves.count], false);
        }
        pass.run(frames, levelScratch, simdLevel);
    }
    BassBoost::renderGroup(shelves.boosts, shelves.buffers, shelves.count, frames, simdLevel);
}

void Channel::renderEffects(float* channelBuffer, int count, int32_t simdLevel) {
    // Any value but 0 puts the chorus first. The order is audible, as distortion reacts to the
    // level and mix it receives.
    if (fxOrder == 0) {
        distortion.renderStereo(channelBuffer, channelBuffer, count, simdLevel);
        chorus.renderInsert(channelBuffer, count, simdLevel);
    } else {
        chorus.renderInsert(channelBuffer, count, simdLevel);
        distortion.renderStereo(channelBuffer, channelBuffer, count, simdLevel);
    }
}

// Adds to what the buses already hold, so they must be cleared before the first channel. The aux
// buses are mono with one value per frame, the master is interleaved stereo.
void Channel::addToBuses(const float* channelBuffer, float* aux1Buffer, float* aux2Buffer,
                         float* masterBuffer, int count, int32_t simdLevel) const {
    // The sends take the plain sum of both sides, not their mean.
    int i = 0;
#if defined(CANTO_LANES_AVX2)
    // i counts the frames already mixed, and each later loop continues from it. Without AVX2, a
    // count of 10 leaves frames 8 and 9 to the scalar loops.
    if (simdLevel >= int32_t(SimdLevel::avx2))
        i = addToBusesAvx2(channelBuffer, aux1Buffer, aux2Buffer, masterBuffer, count, aux1Gain, aux2Gain, volumeGain);
#endif
    (void)simdLevel;
#if defined(CANTO_LANES_SSE2)
    // Four frames at a time: the sides apart for the sends, one pass over the channel.
    const __m128 g1 = _mm_set1_ps(aux1Gain), g2 = _mm_set1_ps(aux2Gain), volume = _mm_set1_ps(volumeGain);
    const bool send1 = aux1Gain != 0.0f, send2 = aux2Gain != 0.0f;
    for (; i + 4 <= count; i += 4) {
        const __m128 a = _mm_loadu_ps(channelBuffer + 2 * i), b = _mm_loadu_ps(channelBuffer + 2 * i + 4);
        if (send1 || send2) {
            // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3; the shuffles gather the four left and
            // the four right samples, so the sum has one value per frame.
            const __m128 sum = _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                          _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            if (send1) _mm_storeu_ps(aux1Buffer + i, _mm_add_ps(_mm_loadu_ps(aux1Buffer + i), _mm_mul_ps(sum, g1)));
            if (send2) _mm_storeu_ps(aux2Buffer + i, _mm_add_ps(_mm_loadu_ps(aux2Buffer + i), _mm_mul_ps(sum, g2)));
        }
        float* m = masterBuffer + 2 * i;
        _mm_storeu_ps(m, _mm_add_ps(_mm_loadu_ps(m), _mm_mul_ps(a, volume)));
        _mm_storeu_ps(m + 4, _mm_add_ps(_mm_loadu_ps(m + 4), _mm_mul_ps(b, volume)));
    }
#endif
    if (aux1Gain != 0.0f)
        for (int k = i; k < count; ++k)
            aux1Buffer[k] += (channelBuffer[2 * k] + channelBuffer[2 * k + 1]) * aux1Gain;
    if (aux2Gain != 0.0f)
        for (int k = i; k < count; ++k)
            aux2Buffer[k] += (channelBuffer[2 * k] + channelBuffer[2 * k + 1]) * aux2Gain;
    // Counts samples, not frames, hence the doubled bounds.
    for (int k = 2 * i; k < 2 * count; ++k) masterBuffer[k] += channelBuffer[k] * volumeGain;
}
