// Voice operations, in the order the voice drives its modules.
#include "synth/voice.h"

#include <cstddef>
#include <cstring>

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/lane_vector.h"
#include "synth/lanes/mix_lanes.h"
#include "synth/lanes/noise_lanes.h"
#include "synth/lanes/oscillator_lanes.h"
#include "synth/modules/dsp.h"

void Voice::init(DspContext& dsp) {
    for (Oscillator& o : oscillators) o.init(dsp.nextNoiseSeed());
    envelopes[0].init();
    envelopes[1].init();
    filters[0].init();
    filters[1].init();
    lfos[0].init(dsp.nextNoiseSeed());
    lfos[1].init(dsp.nextNoiseSeed());
    distortion.init();
}

namespace {

// Bit i of a parameter mask stands for parameter i.
constexpr uint64_t paramBits(int offset, int count) { return ((uint64_t(1) << count) - 1) << offset; }
constexpr uint64_t allParams = paramBits(0, voiceParamCount);

uint64_t differentParams(const float* values, const float* last) {
    uint64_t changed = 0;
    for (int i = 0; i < voiceParamCount; ++i)
        changed |= uint64_t(floatBits(values[i]) != floatBits(last[i])) << i;
    return changed;
}

} // namespace

void Voice::update(VoiceParams& params, SoundProgram program, const ChannelControls& controls,
                   DspContext& dsp, bool applied) {
    float sources[voiceSourceCount];
    // The controls' eight bytes as floats in one go, the program number standing in for the
    // velocity until it comes.
    static_assert(offsetof(ChannelControls, controller) == msController1 - msVelocity);
    uint8_t controlBytes[sizeof(ChannelControls)];
    std::memcpy(controlBytes, &controls, sizeof controlBytes);
    for (int i = 0; i < int(sizeof controlBytes); ++i) sources[msVelocity + i] = float(controlBytes[i]);
    sources[msVelocity] = velocity;
    sources[msEnvelope1] = envelopes[0].output;
    sources[msEnvelope2] = envelopes[1].output;
    sources[msLfo1] = lfos[0].output;
    sources[msLfo2] = lfos[1].output;
    sources[msNote] = float(2 * (note - 48));
    uint64_t changed = allParams;
#if !defined(__OPTIMIZE_SIZE__)
    // Builds for size (the 32-bit Windows program, which has a size bound) build them all.
    if (applied && program.bytes == builtFrom) {
        apply(params.value, dsp, rebuildVoiceParams(program, sources, params));
        return;
    }
#endif
    VoiceParams fresh;
    buildVoiceParams(program, sources, fresh);
    if (applied) changed = differentParams(fresh.value, params.value);
    params = fresh;
    builtFrom = program.bytes;
    apply(params.value, dsp, changed);
}

void Voice::set(const VoiceParams& params, DspContext& dsp) { apply(params.value, dsp, allParams); }

void Voice::apply(const float* p, DspContext& dsp, uint64_t changed) {
    if (changed & paramBits(vpTranspose, 1)) transpose = p[vpTranspose] - 64.0f;
    // An oscillator's pitch depends on its note too, which a new transpose moves.
    const float pitchNote = float(note) + transpose;
    uint32_t newNote = 0;   // bit k: oscillator k's note moved
    for (int k = 0; k < 3; ++k) {
        if (floatBits(oscillators[k].note) == floatBits(pitchNote)) continue;
        oscillators[k].note = pitchNote;
        newNote |= 1u << k;
    }
    if ((changed | newNote) == 0) return;

    if (changed & paramBits(vpFilterRouting, 1)) filterRouting = roundToInt32(p[vpFilterRouting]);
    if (changed & paramBits(vpKeySync, 1)) keySync = roundToInt32(p[vpKeySync]);

    if (changed & paramBits(vpPanning, 1)) {
        float q = p[vpPanning] / 128.0f;
        gainLeft = detmath::sqrtf(1.0f - q);
        gainRight = detmath::sqrtf(q);
    }

    if (changed & paramBits(vpFilterBalance, 1)) {
        float x = p[vpFilterBalance] - 64.0f;
        float y = x / 64.0f;
        if (roundToInt32(x) >= 0) {
            filter1Gain = 1.0f - y;
            filter2Gain = 1.0f;
        } else {
            filter1Gain = 1.0f;
            filter2Gain = 1.0f + y;
        }
    }

    const int oscillatorAt[3] = {vpOsc1, vpOsc2, vpOsc3};
    for (int k = 0; k < 3; ++k) {
        uint32_t own = uint32_t(changed >> oscillatorAt[k]) & 0x3F;
        if (newNote >> k & 1) own |= 0xC;   // the pitch again
        if (own) oscillators[k].set(p + oscillatorAt[k], dsp, own);
    }
    if (changed & paramBits(vpEnv1, 6)) envelopes[0].set(p + vpEnv1, dsp);
    if (changed & paramBits(vpEnv2, 6)) envelopes[1].set(p + vpEnv2, dsp);
    if (changed & paramBits(vpFilter1, 3)) filters[0].set(p + vpFilter1, dsp);
    if (changed & paramBits(vpFilter2, 3)) filters[1].set(p + vpFilter2, dsp);
    if (changed & paramBits(vpLfo1, 7)) lfos[0].set(p + vpLfo1, dsp);
    if (changed & paramBits(vpLfo2, 7)) lfos[1].set(p + vpLfo2, dsp);
    if (changed & paramBits(vpDistortion, 4)) distortion.set(p + vpDistortion, dsp);
}

void Voice::noteOn(int32_t noteNumber, int32_t noteVelocity, DspContext& dsp) {
    note = noteNumber;
    for (Oscillator& o : oscillators) o.note = float(noteNumber) + transpose;
    velocity = float(noteVelocity);
    gate = 1;
    // The levels stay where they are: a re-used voice rises from its current level.
    envelopes[0].state = int32_t(EnvelopeState::attack);
    envelopes[1].state = int32_t(EnvelopeState::attack);
    if (keySync != 0)
        for (Oscillator& o : oscillators) o.phase = 0;
    for (Oscillator& o : oscillators) o.setPitch(dsp);
    lfos[0].keyOn();
    lfos[1].keyOn();
}

void Voice::noteOff() { gate = 0; }

#if !defined(__OPTIMIZE_SIZE__)
// The envelopes' and LFOs' steps built into this one: four calls per voice and frame.
[[gnu::flatten]]
#endif
void Voice::tick(const DspContext& dsp) {
    envelopes[0].tick(gate);
    envelopes[1].tick(gate);
    lfos[0].tick();
    lfos[1].tick();
    // The divisor is fixed at 128, the frame length at 44.1 kHz, whatever the rate, as long as
    // the gain overshoots its target by at most half the way each frame: longer frames (rates
    // above about 66 kHz) swing past it by nearly the whole way, ring and grow with every
    // envelope step, so they ramp over their own length instead.
    const float divisor = dsp.frameLength > 192 ? float(dsp.frameLength) : 128.0f;
    gainStep = (envelopes[0].output / 128.0f - currentGain) / divisor;
}

namespace {

// The voice's oscillators into its mono buffer.
void renderSource(Voice& v, float* voiceBuffer, int count) {
    for (int i = 0; i < count; ++i) voiceBuffer[i] = 0.0f;
    for (Oscillator& o : v.oscillators) o.render(voiceBuffer, count);
}

bool isNoise(const Oscillator& o) { return OscillatorMode(o.mode & 7) == OscillatorMode::noise; }

#if !defined(__OPTIMIZE_SIZE__)
// Modes 0, 6 and 7 leave the buffer and the phase as they are.
bool isOff(const Oscillator& o) { return (o.mode & 7) == 0 || (o.mode & 7) > int32_t(OscillatorMode::fm); }
#endif

// A signal made apart into the buffer, as the oscillator's render puts its own there.
void emitSignal(const Oscillator& o, float* buffer, const float* signal, int count) {
    if (o.ringMod & 1)
        for (int i = 0; i < count; ++i) buffer[i] = buffer[i] * signal[i];
    else
        for (int i = 0; i < count; ++i) buffer[i] = buffer[i] + signal[i];
}

// The parallel routing's sum of both filter outputs, into the voice buffer.
void mixParallel(const Voice& v, float* voiceBuffer, const float* filter2Buffer, int count) {
    const float g1 = v.filter1Gain, g2 = v.filter2Gain;
    for (int i = 0; i < count; ++i) voiceBuffer[i] = voiceBuffer[i] * g1 + filter2Buffer[i] * g2;
}

// Filter lanes of renderFilterLanes, appended in the order the lanes run.
struct FilterLanes {
    Filter* filters[maxFilterLanes];
    const float* sources[maxFilterLanes];
    float* destinations[maxFilterLanes];
    int count;

    // A filter that would only copy a buffer onto itself is left out.
    void add(Filter& filter, float* source, float* destination) {
        if (source == destination && filter.passesThrough()) return;
        filters[count] = &filter;
        sources[count] = source;
        destinations[count++] = destination;
    }

    // A voice's filters by its routing, in place on buffer: filter 1 alone (routing 0); filter
    // 2 into filter2Buffer and filter 1 in place, both from the oscillators (parallel, 2);
    // otherwise filter 1, then filter 2 on its output (serial).
    void addVoice(Voice& v, float* buffer, float* filter2Buffer) {
        if (v.filterRouting == 0) {
            add(v.filters[0], buffer, buffer);
        } else if (v.filterRouting == 2) {
            add(v.filters[1], buffer, filter2Buffer);
            add(v.filters[0], buffer, buffer);
        } else {
            add(v.filters[0], buffer, buffer);
            add(v.filters[1], buffer, buffer);
        }
    }
};

} // namespace

void Voice::mixInto(float* channelBuffer, const float* voiceBuffer, int count) {
    float gain = currentGain, step = gainStep, left = gainLeft, right = gainRight;
    for (int i = 0; i < count; ++i) {
        float s = voiceBuffer[i] * gain;
        gain = gain + step;
        channelBuffer[2 * i] += s * left;
        channelBuffer[2 * i + 1] += s * right;
    }
    currentGain = gain;
}

void Voice::silence(DspContext& dsp) {
    init(dsp);
    currentGain = 0.0f;
    gainStep = 0.0f;
}

bool Voice::finite(const float* voiceBuffer, int count, int32_t simdLevel) const {
    return statesFinite() && allFiniteLanes(voiceBuffer, count, simdLevel);
}

#if defined(__SSE2__) && !defined(__OPTIMIZE_SIZE__)
namespace {

// Two adjacent floats in the low half of a vector, one eight-byte load.
inline __m128 floatPair(const float* p) { return _mm_castpd_ps(loadFloatPair(p)); }

// Two such pairs in the low and the high half.
inline __m128 floatPairs(const float* low, const float* high) {
    return _mm_castpd_ps(loadFloatPairHigh(loadFloatPair(low), high));
}

static_assert(offsetof(Voice, gainStep) == offsetof(Voice, currentGain) + sizeof(float));
static_assert(offsetof(Oscillator, noiseBand) == offsetof(Oscillator, noiseLow) + sizeof(float));
static_assert(offsetof(Filter, band) == offsetof(Filter, low) + sizeof(float));
static_assert(offsetof(Distortion, heldRight) == offsetof(Distortion, heldLeft) + sizeof(float));

} // namespace

// The states the plain version below lists, those side by side in the records two at a time:
// x - x is +0 for every finite x and NaN for the others, as allFinite checks them.
bool Voice::statesFinite() const {
    const Oscillator* o = oscillators;
    const Distortion& d = distortion;
    const __m128 singles = _mm_setr_ps(envelopes[0].level, envelopes[0].output, envelopes[1].level, envelopes[1].output);
    const __m128 v[6] = {
        floatPairs(&currentGain, &o[0].noiseLow), floatPairs(&o[1].noiseLow, &o[2].noiseLow),
        floatPairs(&filters[0].low, &filters[1].low), floatPairs(&d.heldLeft, &d.filterLeft.low),
        _mm_movelh_ps(floatPair(&d.filterRight.low), _mm_unpacklo_ps(_mm_set_ss(lfos[0].output), _mm_set_ss(lfos[1].output))),
        singles,
    };
    __m128 bad = _mm_sub_ps(v[0], v[0]);
    for (int k = 1; k < 6; ++k) bad = _mm_or_ps(bad, _mm_sub_ps(v[k], v[k]));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(bad), _mm_setzero_si128())) == 0xFFFF;
}
#else
bool Voice::statesFinite() const {
    const Oscillator* o = oscillators;
    const Distortion& d = distortion;
    const float states[] = {
        currentGain, gainStep, o[0].noiseLow, o[0].noiseBand, o[1].noiseLow, o[1].noiseBand, o[2].noiseLow,
        o[2].noiseBand, filters[0].low, filters[0].band, filters[1].low, filters[1].band, envelopes[0].level,
        envelopes[0].output, envelopes[1].level, envelopes[1].output, lfos[0].output, lfos[1].output,
        d.heldLeft, d.heldRight, d.filterLeft.low, d.filterLeft.band, d.filterRight.low, d.filterRight.band,
    };
    return allFinite(states, int(sizeof states / sizeof states[0]));
}
#endif

void Voice::render(float* channelBuffer, float* voiceBuffer, float* filter2Buffer, int count) {
    Voice* self = this;
    renderGroup(&self, &voiceBuffer, &filter2Buffer, 1, count);
    mixInto(channelBuffer, voiceBuffer, count);
}

void Voice::renderGroup(Voice* const* voices, float* const* buffers, float* const* filter2Buffers,
                        int n, int count) {
    FilterLanes lanes;
    lanes.count = 0;
    for (int k = 0; k < n; ++k) {
        renderSource(*voices[k], buffers[k], count);
        lanes.addVoice(*voices[k], buffers[k], filter2Buffers[k]);
    }
    if (lanes.count > 0) renderFilterLanes(lanes.filters, lanes.sources, lanes.destinations, lanes.count, count);
    for (int k = 0; k < n; ++k) {
        Voice& v = *voices[k];
        float* buffer = buffers[k];
        if (v.filterRouting == 2) mixParallel(v, buffer, filter2Buffers[k], count);
        v.distortion.render(buffer, buffer, count);
    }
}

void Voice::renderLanes(Voice* const* voices, float* const* buffers, float* const* filter2Buffers,
                        float* const* noiseBuffers, int n, int count, int32_t simdLevel) {
    // A noise signal depends on nothing but its oscillator; it enters the buffer in the
    // oscillator's turn, as renderNoise's emit would put it there.
    NoiseLaneSet noise;
    noise.clear();
    for (int k = 0; k < n; ++k)
        for (int o = 0; o < 3; ++o)
            if (isNoise(voices[k]->oscillators[o])) noise.add(voices[k]->oscillators[o], noiseBuffers[3 * k + o]);
    noise.render(count, simdLevel);
    FilterLaneSet first, second;
    first.clear();
    second.clear();
    for (int k = 0; k < n; ++k) {
        Voice& v = *voices[k];
        float* buffer = buffers[k];
#if defined(__OPTIMIZE_SIZE__)
        // Cleared first, then the oscillators in turn: the 32-bit program has little room.
        for (int i = 0; i < count; ++i) buffer[i] = 0.0f;
        for (int o = 0; o < 3; ++o) {
            Oscillator& osc = v.oscillators[o];
            if (isNoise(osc)) emitSignal(osc, buffer, noiseBuffers[3 * k + o], count);
            else renderOscillator(osc, buffer, count, simdLevel);
        }
#else
        // The buffer starts cleared; the first oscillator to write it may store instead.
        bool fresh = true;
        for (int o = 0; o < 3; ++o) {
            Oscillator& osc = v.oscillators[o];
            if (fresh) {
                if (isOff(osc)) continue;
                fresh = false;
                if (isNoise(osc) && !(osc.ringMod & 1)) {   // 0 + noise, as emitSignal adds it
                    const float* signal = noiseBuffers[3 * k + o];
                    for (int i = 0; i < count; ++i) buffer[i] = signal[i] + 0.0f;
                    continue;
                }
                if (renderFreshOscillator(osc, buffer, count, simdLevel)) continue;
                for (int i = 0; i < count; ++i) buffer[i] = 0.0f;
            }
            if (isNoise(osc)) emitSignal(osc, buffer, noiseBuffers[3 * k + o], count);
            else renderOscillator(osc, buffer, count, simdLevel);
        }
        if (fresh)
            for (int i = 0; i < count; ++i) buffer[i] = 0.0f;
#endif
        Filter& f1 = v.filters[0];
        Filter& f2 = v.filters[1];
        if (v.filterRouting == 0) {
            if (!f1.passesThrough()) first.add(f1, buffer, buffer);
        } else if (v.filterRouting == 2) {
            // Both read the oscillators' signal, which filter 1 replaces: a set's lanes read
            // each sample before any of them writes it.
            if (f2.passesThrough()) std::memcpy(filter2Buffers[k], buffer, sizeof(float) * size_t(count));
            else first.add(f2, buffer, filter2Buffers[k]);
            if (!f1.passesThrough()) first.add(f1, buffer, buffer);
        } else {
            if (!f1.passesThrough()) first.add(f1, buffer, buffer);
            if (!f2.passesThrough()) second.add(f2, buffer, buffer);
        }
    }
    renderFilterLaneSets(first, second, count, simdLevel);
    for (int k = 0; k < n; ++k) {
        Voice& v = *voices[k];
        float* buffer = buffers[k];
        if (v.filterRouting == 2) mixParallel(v, buffer, filter2Buffers[k], count);
        v.distortion.render(buffer, buffer, count, simdLevel);
    }
}
