// The engine: command processing and voice allocation, the frame-based render loop and the
// master chain (reverb, delay, low and high cut, compressor).
#include "synth/synth_engine.h"

#include <cstring>

#include "synth/lanes/filter_lanes.h"
#include "synth/lanes/mix_lanes.h"

void SynthEngine::speechNoteOn() {
    if (speechObserver) speechObserver(SpeechCall::noteOn, 0, 0);
    speech.noteOn();
}

void SynthEngine::speechNoteOff() {
    if (speechObserver) speechObserver(SpeechCall::noteOff, 0, 0);
    speech.noteOff();
}

void SynthEngine::speechController(int32_t number, int32_t value) {
    if (speechObserver) speechObserver(SpeechCall::controller, number, value);
    speech.controller(number, value);
}

SoundProgram SynthEngine::channelProgram(int32_t c) const {
    return findProgram(block.patchMap, block.channelControls[c].program);
}

void SynthEngine::updateVoice(int32_t v) {
    SynthState& s = block;
    int32_t c = s.voiceChannel[v];
    if (c < 0) return;
    s.voices[v].update(s.voiceParams[v], channelProgram(c), s.channelControls[c], dsp, voicesApplied >> v & 1);
    voicesApplied |= 1u << v;
}

// Oldest voice (smallest stamp, lowest index on ties) among those passing the filter.
template <typename Accept>
int32_t SynthEngine::oldestVoice(Accept accept) const {
    const SynthState& s = block;
    int32_t best = -1;
    for (int32_t v = 0; v < voiceCount; ++v) {
        if (!accept(v)) continue;
        if (best < 0 || s.voiceStamp[v] < s.voiceStamp[best]) best = v;
    }
    return best;
}

// The voice a note on channel c takes, or -1 when there is none (only with maxPoly 0 on a
// channel that owns no voice).
int32_t SynthEngine::allocateVoice(int32_t c, int32_t maxPoly) {
    const SynthState& s = block;
    int32_t owned = 0;
    for (int32_t v = 0; v < voiceCount; ++v) owned += s.voiceChannel[v] == c;
    if (owned >= maxPoly) {
        int32_t v = oldestVoice([&s, c](int32_t i) { return s.voiceChannel[i] == c && s.voices[i].gate == 0; });
        if (v < 0) v = oldestVoice([&s, c](int32_t i) { return s.voiceChannel[i] == c; });
        return v;
    }
    for (int32_t v = 0; v < voiceCount; ++v)
        if (s.voiceChannel[v] < 0) return v;
    int32_t v = oldestVoice([&s](int32_t i) { return s.voices[i].gate == 0; });
    if (v < 0) v = oldestVoice([](int32_t) { return true; });
    return v;
}

void SynthEngine::noteOff(int32_t c, int32_t note) {
    SynthState& s = block;
    if (c == speechChannel) speechNoteOff();
    for (int32_t v = 0; v < voiceCount; ++v) {
        Voice& voice = s.voices[v];
        if (s.voiceChannel[v] == c && voice.note == note && voice.gate != 0) {
            voice.noteOff();
            return;
        }
    }
}

void SynthEngine::noteOn(int32_t c, int32_t note, int32_t velocity) {
    SynthState& s = block;
    if (velocity == 0) {
        noteOff(c, note);
        return;
    }
    if (c == speechChannel) speechNoteOn();
    int32_t v = allocateVoice(c, channelProgram(c).maxPoly());
    if (v < 0) return;
    s.voiceChannel[v] = c;
    s.voiceStamp[v] = s.allocationCounter++;
    updateVoice(v);   // still with the voice's previous note and velocity
    s.voices[v].noteOn(note, velocity, dsp);
}

void SynthEngine::programChange(int32_t c, int32_t program) {
    SynthState& s = block;
    program &= 0x7F;
    ChannelControls& controls = s.channelControls[c];
    if (program != controls.program) {
        controls.program = uint8_t(program);
        for (int32_t v = 0; v < voiceCount; ++v)
            if (s.voiceChannel[v] == c) s.voiceChannel[v] = -1;
    }
    for (int i = 0; i < 6; ++i) controls.controller[i] = 0;
}

void SynthEngine::controller(int32_t c, int32_t number, int32_t value) {
    SynthState& s = block;
    if (number >= 1 && number <= 7) {
        s.channelControls[c].controller[number - 1] = uint8_t(value);
        if (c == speechChannel) speechController(number, value);
    } else if (number == 120) {
        for (int32_t v = 0; v < voiceCount; ++v) {
            if (s.voiceChannel[v] != c) continue;
            s.voices[v].init(dsp);
            voicesApplied &= ~(1u << v);
            s.voiceChannel[v] = -1;
        }
    } else if (number >= 123 && number <= 127) {
        if (c == speechChannel) speechNoteOff();
        for (int32_t v = 0; v < voiceCount; ++v)
            if (s.voiceChannel[v] == c) s.voices[v].noteOff();
    }
}

void SynthEngine::mixFrame(int32_t n) {
    SynthState& s = block;
    FrameBuffers& fb = buffers;
    std::memset(fb.masterBuffer, 0, sizeof(float) * 2 * size_t(n));
    std::memset(fb.aux1Buffer, 0, sizeof(float) * size_t(n));
    std::memset(fb.aux2Buffer, 0, sizeof(float) * size_t(n));
    // Every sounding voice at once, so that all their filters run side by side; each voice's
    // signal depends on nothing but the voice.
    Voice* sounding[voiceCount];
    float* signals[voiceCount];
    float* filter2Buffers[voiceCount];
    float* noiseBuffers[3 * voiceCount];
    int32_t soundingCount = 0;
    for (int32_t v = 0; v < voiceCount; ++v) {
        if (s.voiceChannel[v] < 0) continue;
        sounding[soundingCount] = &s.voices[v];
        signals[soundingCount] = fb.voiceSignal[v];
        for (int o = 0; o < 3; ++o) noiseBuffers[3 * soundingCount + o] = fb.noiseSignal[3 * v + o];
        filter2Buffers[soundingCount++] = fb.voiceFilter2[v];
    }
    Voice::renderLanes(sounding, signals, filter2Buffers, noiseBuffers, soundingCount, n, simdLevel);
    // The gain ramps of all of them side by side; a voice takes its end gain when it is mixed.
    float gains[maxRampLanes + 7], steps[maxRampLanes + 7], ends[maxRampLanes + 7];
    float* gainRows[voiceCount];
    float gainEnd[voiceCount];
    for (int32_t k = 0; k < soundingCount; ++k) {
        gains[k] = sounding[k]->currentGain;
        steps[k] = sounding[k]->gainStep;
        gainRows[k] = fb.voiceGain[sounding[k] - s.voices];
    }
    rampGains(gains, steps, gainRows, ends, soundingCount, n, simdLevel);
    for (int32_t k = 0; k < soundingCount; ++k) gainEnd[sounding[k] - s.voices] = ends[k];
    // Each channel's voices in the order of their numbers.
    int32_t channelVoices[channelCount][voiceCount];
    int32_t channelVoiceCount[channelCount] = {};
    for (int32_t v = 0; v < voiceCount; ++v) {
        const int32_t c = s.voiceChannel[v];
        if (c >= 0) channelVoices[c][channelVoiceCount[c]++] = v;
    }
    // Each sounding channel's voices (and the speech) into its own buffer, then the strips'
    // first stages of all of them at once, so that several shelves run side by side, then
    // the rest of each strip and the buses in channel order.
    Channel* strips[channelCount];
    float* stripBuffers[channelCount];
    int32_t stripChannel[channelCount];
    int32_t stripCount = 0;
    for (int32_t c = 0; c < channelCount; ++c) {
        if (channelVoiceCount[c] == 0) continue;
        float* channelBuffer = fb.channelBuffers[c];
        const float* ownerSignals[voiceCount];
        const float* ownerGains[voiceCount];
        float ownerLeft[voiceCount], ownerRight[voiceCount];
        int32_t ownerCount = 0;
        // The voices' signals are checked by their mix: a NaN or infinity in one makes the
        // mix so. Only then (or where a state is) is each voice checked on its own, and the
        // channel mixed again from those that pass.
        bool statesFinite = true;
        for (int32_t k = 0; k < channelVoiceCount[c]; ++k) statesFinite &= s.voices[channelVoices[c][k]].statesFinite();
        bool checked = !statesFinite;
        for (;;) {
            ownerCount = 0;
            for (int32_t k = 0; k < channelVoiceCount[c]; ++k) {
                const int32_t v = channelVoices[c][k];
                if (checked && s.voiceChannel[v] >= 0 && !s.voices[v].finite(fb.voiceSignal[v], n, simdLevel)) {
                    // A NaN or infinity would stay in every state downstream (the strip, the
                    // delay lines, the master cut): the voice ends unheard instead.
                    s.voices[v].silence(dsp);
                    voicesApplied &= ~(1u << v);
                    s.voiceChannel[v] = -1;
                }
                if (s.voiceChannel[v] < 0) continue;
                const Voice& voice = s.voices[v];
                ownerSignals[ownerCount] = fb.voiceSignal[v];
                ownerGains[ownerCount] = fb.voiceGain[v];
                ownerLeft[ownerCount] = voice.gainLeft;
                ownerRight[ownerCount++] = voice.gainRight;
            }
            if (mixRows(ownerSignals, ownerGains, ownerLeft, ownerRight, ownerCount, channelBuffer, n, simdLevel) ||
                checked)
                break;
            checked = true;   // (a mix of finite signals can overflow: then it stands as it came)
        }
        for (int32_t k = 0; k < channelVoiceCount[c]; ++k) {
            const int32_t v = channelVoices[c][k];
            if (s.voiceChannel[v] >= 0) s.voices[v].currentGain = gainEnd[v];
        }
        if (c == speechChannel) speech.render(channelBuffer, n);
        strips[stripCount] = &s.channels[c];
        stripBuffers[stripCount] = channelBuffer;
        stripChannel[stripCount++] = c;
    }
    Channel::compressGroup(strips, stripBuffers, stripCount, n, fb.levelBuffer(), simdLevel);
    for (int32_t k = 0; k < stripCount; ++k) {
        const int32_t c = stripChannel[k];
        float* channelBuffer = stripBuffers[k];
        Channel& channel = *strips[k];
        channel.renderEffects(channelBuffer, n, simdLevel);
        if (!allFiniteLanes(channelBuffer, 2 * n, simdLevel)) {   // the strip's own states went wrong
            channel.init();
            channelsApplied &= ~(1u << c);
            std::memset(channelBuffer, 0, sizeof(float) * 2 * size_t(n));
        }
        if (!(muteMask >> c & 1))
            channel.addToBuses(channelBuffer, fb.aux1Buffer, fb.aux2Buffer, fb.masterBuffer, n, simdLevel);
    }
    s.masterReverb.render(fb.aux1Buffer, fb.masterBuffer, n, simdLevel);
    s.masterDelay.renderSend(fb.aux2Buffer, fb.masterBuffer, n, simdLevel);
    s.masterCompressor.render(fb.masterBuffer, n, fb.levelBuffer(), simdLevel, s.masterCut);   // and the cut first
    if (!allFiniteLanes(fb.masterBuffer, 2 * n, simdLevel)) {   // the master chain's own states went wrong
        s.masterReverb.clearState();
        s.masterDelay.init();
        s.masterCompressor.init();
        s.masterCompressor.set(s.globalParams + gpCompressor, dsp);
        s.masterCut.clearState();
        std::memset(fb.masterBuffer, 0, sizeof(float) * 2 * size_t(n));
    }
}

void SynthEngine::startFrame() {
    SynthState& s = block;
    for (int32_t v = 0; v < voiceCount; ++v) {
        if (s.voiceChannel[v] < 0) continue;
        updateVoice(v);
        s.voices[v].tick(dsp);
        if (s.voices[v].envelopes[0].state == int32_t(EnvelopeState::off)) s.voiceChannel[v] = -1;
    }
    // A strip's parameters depend on nothing but its program and controllers: while those
    // stay as they were when it was last set, it stays as it is.
    for (int32_t c = 0; c < channelCount; ++c) {
        const bool applied = channelsApplied >> c & 1;
        if (applied && std::memcmp(&channelInputs[c], &s.channelControls[c], sizeof(ChannelControls)) == 0) continue;
        s.channels[c].update(s.channelParams[c], channelProgram(c), s.channelControls[c], dsp, applied);
        channelInputs[c] = s.channelControls[c];
        channelsApplied |= 1u << c;
    }
    speech.tick();
    s.frameRemaining = dsp.frameLength;
    mixFrame(dsp.frameLength);
}

void SynthEngine::attachLines() {
    for (int32_t c = 0; c < channelCount; ++c) {
        ModDelay& chorus = block.channels[c].chorus;
        chorus.lineLeft = lines.chorus[c][0];
        chorus.lineRight = lines.chorus[c][1];
        chorus.lineMask = chorusLineLength - 1;
    }
    block.masterDelay.lineLeft = lines.master[0];
    block.masterDelay.lineRight = lines.master[1];
    block.masterDelay.lineMask = masterDelayLineLength - 1;
}

void SynthEngine::programsChanged() {
    voicesApplied = 0;
    channelsApplied = 0;
}

void SynthEngine::relocate() {
    if (block.patchMap) attachLines();   // an engine never initialised has no lines yet
}

void SynthEngine::init(const uint8_t* patchMap, int32_t sampleRate) {
    SynthState& s = block;
    speech.setSampleRate(uint32_t(sampleRate));
    std::memset(&s, 0, sizeof s);
    s.sampleRate = sampleRate;
    dsp.setSampleRate(sampleRate);
    // Rates above maxSampleRate keep their pitch but run slightly longer control frames
    // than the rate asks for, so the frame still fits the buffers.
    if (dsp.frameLength > maxFrameLength) dsp.frameLength = maxFrameLength;
    if (dsp.frameLength < 1) dsp.frameLength = 1;
    s.patchMap = patchMap;
    simdLevel = bestSimdLevel();
    voicesApplied = 0;
    channelsApplied = 0;
    for (int32_t v = 0; v < voiceCount; ++v) {
        s.voices[v].init(dsp);
        s.voiceChannel[v] = -1;
    }
    attachLines();
    for (int32_t c = 0; c < channelCount; ++c) {
        s.channelControls[c].controller[6] = 127;
        s.channels[c].init();
    }
    s.masterReverb.init();
    s.masterDelay.init();
    speech.init();
    s.masterCompressor.init();
}

void SynthEngine::setLyricTable(const char* const* texts) { speech.setLyricTable(texts); }

void SynthEngine::setGlobals(const uint8_t* globals) {
    SynthState& s = block;
    for (int i = 0; i < globalsBlockBytes; ++i) s.globalParams[i] = float(globals[i]);
    s.masterReverb.set(s.globalParams + gpReverb, dsp);
    s.masterDelay.set(s.globalParams + gpDelay, dsp);
    s.masterCompressor.set(s.globalParams + gpCompressor, dsp);
    s.masterCut.set(s.globalParams[gpMasterLowCut], s.globalParams[gpMasterHighCut]);
}

void SynthEngine::processCommands(const uint8_t* commands) {
    SynthState& s = block;
    ArithmeticGuard guard;
    const uint8_t* p = commands;
    for (;;) {
        bool hasStatus = false;
        if (*p & 0x80) {
            if (*p == 0xFD) return;
            s.lastStatus = *p++;
            hasStatus = true;
        }
        if (!(s.lastStatus & 0x80)) return;
        int32_t c = s.lastStatus & 0x0F;
        switch ((s.lastStatus >> 4) & 7) {
        case 0: noteOff(c, p[0]); p += 2; break;
        case 1: noteOn(c, p[0], p[1]); p += 2; break;
        case 2: p += 2; break;                          // key pressure
        case 3: controller(c, p[0], p[1]); p += 2; break;
        case 4: programChange(c, p[0]); p += 1; break;
        case 5: p += 1; break;                          // channel pressure
        case 6: p += 2; break;                          // pitch bend
        default:
            if (!hasStatus) {
                ++p;   // a stray data byte after a system byte: skipped on its own
            } else if (s.lastStatus == 0xFF) {
                init(s.patchMap, s.sampleRate);
            }
            break;
        }
    }
}

void SynthEngine::render(float* output, int32_t count, float* secondOutput, int32_t add) {
    if (count <= 0) return;
    ArithmeticGuard guard;
    SynthState& s = block;
    job.remaining = count;
    job.output = output;
    job.secondOutput = secondOutput;
    job.add = add;
    while (job.remaining > 0) {
        if (s.frameRemaining == 0) startFrame();
        int32_t n = job.remaining < s.frameRemaining ? job.remaining : s.frameRemaining;
        const float* src = buffers.masterBuffer + 2 * (dsp.frameLength - s.frameRemaining);
        job.remaining -= n;
        s.frameRemaining -= n;
        if (!job.secondOutput) {
            std::memcpy(job.output, src, sizeof(float) * 2 * size_t(n));
            job.output += 2 * n;
        } else if (!job.add) {
            for (int32_t i = 0; i < n; ++i) {
                job.output[i] = src[2 * i];
                job.secondOutput[i] = src[2 * i + 1];
            }
            job.output += n;
            job.secondOutput += n;
        } else {
            for (int32_t i = 0; i < n; ++i) {
                job.output[i] += src[2 * i];
                job.secondOutput[i] += src[2 * i + 1];
            }
            job.output += n;
            job.secondOutput += n;
        }
    }
}

int32_t SynthEngine::getFrameLength() const { return dsp.frameLength; }

void SynthEngine::getVoiceCounts(int32_t* out) const {
    const SynthState& s = block;
    for (int32_t c = 0; c <= channelCount; ++c) out[c] = 0;
    for (int32_t v = 0; v < voiceCount; ++v) {
        if (s.voiceChannel[v] < 0) continue;
        ++out[s.voiceChannel[v]];
        ++out[channelCount];
    }
}

void SynthEngine::getChannelPrograms(int32_t* out) const {
    for (int32_t c = 0; c < channelCount; ++c) out[c] = block.channelControls[c].program;
}

void SynthEngine::setMuteMask(uint32_t mask) { muteMask = mask; }

void SynthEngine::setNoiseSeed(uint32_t seed) { dsp.setNoiseSeed(seed); }

void SynthEngine::clearNoiseSeed() { dsp.clearNoiseSeed(); }
