// canto-tool params: every program, channel-strip and globals parameter with its byte, default,
// values and units. Names, bytes and defaults come from the bank's tables; the anchor figures
// are measured by running the synthesizer's modules (and, for the reverb, whole renders), so
// the reference follows the code.
#include "tools/params.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "speech/speech_synth.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/modules/distortion.h"
#include "synth/modules/dsp.h"
#include "synth/modules/envelope.h"
#include "synth/modules/filter.h"
#include "synth/modules/lfo.h"
#include "synth/modules/oscillator.h"
#include "tools/bank.h"
#include "tools/image_writer.h"
#include "tools/render.h"

namespace {

// Bytes at which the anchor tables are measured.
const int32_t anchorBytes[] = {0, 16, 32, 48, 64, 80, 96, 112, 127};

// Length of one control frame, the step in which envelopes and LFOs advance: 128 samples at 44,100
// Hz give about 2.9 ms. The context needs its sample rate set before this is asked.
double secondsPerFrame(const DspContext& dsp) { return double(dsp.frameLength) / songSampleRate; }

// The pattern must take exactly one double. Output longer than 63 characters is cut off by
// snprintf, not overrun.
std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// Seconds as a readable figure: milliseconds below one second.
std::string duration(double seconds) {
    // The unit is chosen before rounding: 0.0029 s gives "2.9 ms" and 1.5 s gives "1.50 s".
    if (seconds < 1.0) return format("%.1f ms", seconds * 1000.0);
    return format("%.2f s", seconds);
}

// Two decimals below 1,000 Hz, where neighbouring notes lie close together, and whole hertz from
// there on: 130.81 stays "130.81 Hz", 8372.02 becomes "8372 Hz".
std::string hertz(double hz) { return hz < 1000.0 ? format("%.2f Hz", hz) : format("%.0f Hz", hz); }

// Takes an amplitude ratio, not a power ratio, hence the factor 20: a gain of 2 gives "+6.0 dB"
// and 1 gives "+0.0 dB". A gain of 0 has no finite figure and prints as minus infinity.
std::string decibels(double gain) { return format("%+.1f dB", 20.0 * std::log10(gain)); }

// ---- measurements ----

double oscillatorHz(DspContext& dsp, int32_t note, int32_t transpose, int32_t oscTranspose, int32_t detune) {
    // Sets up one oscillator and reads the frequency from its phase increment, so no sound has to
    // be rendered and the result has the synthesizer's own rounding.
    Oscillator osc{};
    osc.init(dsp.nextNoiseSeed());
    // The program transpose is centred on 64 and is added to the note outside set(). Note 69 with
    // transpose 76 becomes 81, which sounds at 440 Hz because the engine plays an octave below
    // General MIDI.
    osc.note = float(note) + float(transpose - 64);
    // The values follow the byte order of an oscillator's parameters; mode 3 is the sine. Mode 4
    // would not do here, since noise takes its band from transpose and detune and not from the
    // note.
    const float params[6] = {3.0f, 0.0f, float(oscTranspose), float(detune), 64.0f, 100.0f};
    osc.set(params, dsp);
    // A full cycle is 2^32 phase steps and the increment is added once per sample, so 440 Hz
    // corresponds to an increment of about 42,852,281. Reading it as unsigned keeps increments of
    // 2^31 and above from turning negative.
    return double(uint32_t(osc.phaseInc)) / 4294967296.0 * songSampleRate;
}

// Gain of a filter's impulse response at hz, through a Goertzel sum in double.
double responseAt(const std::vector<float>& impulse, double hz) {
    // w is the angle the probed frequency advances per sample, and c the one coefficient the
    // recurrence below needs. hz should stay below half the sample rate, since higher frequencies
    // fold back onto lower ones.
    const double w = 2.0 * 3.141592653589793 * hz / songSampleRate, c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float x : impulse) {
        const double s0 = double(x) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The magnitude comes from the last two states alone; the phase is not needed. There is no
    // division by the length because the transform of an impulse response is already the filter's
    // gain at that frequency.
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2);
}

// The band-pass peak of the voice filter at this cutoff byte: its centre frequency.
double cutoffHz(DspContext& dsp, int32_t cutoff) {
    // Finds the centre frequency by measurement: filter an impulse, scan its response on a coarse
    // grid, then refine around the loudest grid point.
    Filter filter{};
    filter.init();
    // Mode 2 is the band-pass, whose peak marks the cutoff; a low-pass or high-pass response would
    // have no such clear maximum. The resonance is held at 64, so the figures differ by cutoff
    // alone.
    const float params[3] = {2.0f, float(cutoff), 64.0f};
    filter.set(params, dsp);
    // 32,768 samples, about 0.74 s, leave room for the filter to ring out. A much shorter buffer
    // would cut off the ringing at low cutoffs and blur the peak.
    std::vector<float> impulse(1 << 15, 0.0f);
    impulse[0] = 1.0f;
    // The buffer is both input and output, so the impulse is replaced by the response to it.
    filter.render(impulse.data(), impulse.data(), int(impulse.size()));
    double best = 5.0, bestGain = 0.0;
    // Steps of 1/24 octave, half a semitone, cover 5 Hz to just under half the sample rate in
    // about 291 probes, each a pass over the whole impulse response. If no probe has a gain above
    // 0, best stays at 5 Hz.
    for (double hz = 5.0; hz < 22000.0; hz *= std::pow(2.0, 1.0 / 24.0)) {
        const double gain = responseAt(impulse, hz);
        if (gain > bestGain) {
            bestGain = gain;
            best = hz;
        }
    }
    // The true maximum lies within one grid step of the loudest probe, so its two neighbours
    // bracket it.
    double lo = best / std::pow(2.0, 1.0 / 24.0), hi = best * std::pow(2.0, 1.0 / 24.0);
    for (int k = 0; k < 40; ++k) {   // the response is single-peaked: shrink around the maximum
        // Compares the response at the two inner third points and drops the outer third next to
        // the weaker one. Each round leaves 2/3 of the interval, so 40 rounds shrink it to about a
        // ten-millionth of its width, at two probes per round.
        const double a = lo + (hi - lo) / 3.0, b = hi - (hi - lo) / 3.0;
        if (responseAt(impulse, a) < responseAt(impulse, b)) lo = a;
        else hi = b;
    }
    return (lo + hi) / 2.0;
}

constexpr int32_t envelopeCap = 1 << 20;   // frames, about 50 minutes

// Frames of an envelope with these parameters until done() holds, after the given gate ticks.
template <typename Done>
int32_t envelopeFrames(DspContext& dsp, std::initializer_list<float> values, int32_t gateTicks, int32_t gate, Done done) {
    // Runs a fresh envelope and counts control frames. The gate ticks first bring it to the stage
    // to be measured, and are not counted; then it ticks with the given gate until done() holds.
    Envelope env{};
    env.init();
    // values must hold exactly six numbers: attack, decay, sustain, sustainTime, release, amplify.
    // Fewer would leave the rest of params uninitialized and more would write past its end.
    float params[6];
    std::copy(values.begin(), values.end(), params);
    env.set(params, dsp);
    for (int32_t k = 0; k < gateTicks; ++k) env.tick(1);
    int32_t frames = 0;
    // The test comes after the tick, so the smallest result is one frame: an instant stage is
    // reported as 2.9 ms, not 0. The cap ends the loop for envelopes that do not get there, and
    // envelopeTime() turns that count into "never".
    do {
        env.tick(gate);
        ++frames;
    } while (!done(env) && frames < envelopeCap);
    return frames;
}

// An envelope is full at 128, and 60 dB is a factor of 1,000 in amplitude, so the fall counts as
// complete at a level of 0.128. An exponential fall has no exact end that could be timed instead.
constexpr float sixtyDecibelsDown = 128.0f / 1000.0f;

// envelopeFrames() returns the cap when its condition was not met in time, so that count must not
// be shown as a duration.
std::string envelopeTime(const DspContext& dsp, int32_t frames) {
    return frames >= envelopeCap ? "never" : duration(frames * secondsPerFrame(dsp));
}

// Unlike an oscillator, an LFO advances once per control frame, so its increment is a fraction of
// a cycle per frame and is divided by the frame's length, not multiplied by the sample rate.
double lfoHz(DspContext& dsp, int32_t rate) {
    Lfo lfo{};
    lfo.init(dsp.nextNoiseSeed());
    const float params[7] = {0.0f, 0.0f, 0.0f, float(rate), 0.0f, 0.0f, 128.0f};
    lfo.set(params, dsp);
    return double(lfo.phaseInc) / 4294967296.0 / secondsPerFrame(dsp);
}

// Reads back the gain that set() derived from the byte. By the curve quoted in programValues(), 32
// gives 1 (+0.0 dB) and 64 gives 2^2 = 4 (+12.0 dB).
double distortionGain(DspContext& dsp, int32_t inputGain) {
    Distortion d{};
    d.init();
    const float params[4] = {1.0f, float(inputGain), 128.0f, 64.0f};
    d.set(params, dsp);
    return double(d.gain);
}

// The compressor keeps the reciprocal of its threshold, so the level is obtained by inverting it
// again. The threshold is the fifth of the nine parameters; the others are held fixed.
double thresholdLevel(DspContext& dsp, int32_t threshold) {
    Compressor c{};
    c.init();
    const float params[9] = {1.0f, 0.0f, 0.0f, 0.0f, float(threshold), 128.0f, 0.0f, 0.0f, 64.0f};
    c.set(params, dsp);
    return 1.0 / double(c.invThreshold);
}

// lineMask is the length of the delay line minus one, and tells the chorus from the master delay:
// 2047 for a line of 2,048 samples (46 ms), 32767 for one of 32,768 (743 ms). It is assigned
// before set() so that the delay byte is converted for the right line.
double delaySeconds(DspContext& dsp, int32_t lineMask, int32_t delay) {
    ModDelay d{};
    d.lineMask = lineMask;
    const float params[7] = {127.0f, 64.0f, float(delay), 0.0f, 0.0f, 0.0f, 64.0f};
    d.set(params, dsp);
    return double(d.delaySamplesLeft) / songSampleRate;
}

// The reverb's comb states are flushed as soon as one of them decays into the subnormal range;
// with the damping of a high highCut that happens a few samples after the send falls silent,
// before the first echo returns. A low highCut lets the tail outlive the sound.
constexpr int32_t reverbProbeHighCut = 5;

// Reverb decay time: a short click into the reverb, rendered; the time its tail's energy
// (integrated backwards) takes to fall from -5 dB to -35 dB, doubled: 60 dB of decay.
std::string reverbTime(int32_t time) {
    // The globals have to be changed and the click program added before the song takes its copies
    // of them further down; later changes to bank would not reach the render.
    Bank bank = defaultBank();
    bank.globals[0] = uint8_t(time);
    bank.globals[1] = reverbProbeHighCut;
    bank.globals[3] = 127;   // volume
    BankProgram click;
    // Start from the defaults so that the bytes set below are the ones that differ, whatever else
    // a program contains.
    for (int32_t i = 0; i < int32_t(click.params.size()); ++i) click.params[size_t(i)] = programParamDefault(i);
    click.params[2] = 3;      // oscillator 1 sine
    click.params[7] = 127;    // volume
    click.params[35] = 0;     // sustainTime 0, release 0: a click of a few frames
    click.params[37] = 127;   // envelope 1 amplify
    click.params[59] = 127;   // channelVolume
    click.params[60] = 127;   // aux1Send
    // The song makes no program change and channel 0 starts on program 0, so the click has to be
    // the first program in the bank.
    bank.programs.push_back(click);

    ImageWriter::SongData song;
    // One tempo record at tick 0: 500,000 microseconds per beat (120 beats per minute) in 4/4,
    // with 8 thirty-second notes per beat. The second note entry, with velocity 0, is the
    // note-off.
    song.tempos = {{0, 500000, 4, 4, 8}};
    song.channels[0].notes = {{0, 72, 127}, {8, 72, 0}};
    song.globals.assign(bank.globals.begin(), bank.globals.end());
    song.patchMap = buildPatchMap(bank);
    ImageWriter::WriteResult written = ImageWriter::writeSongImage(song);
    RenderOptions options;
    // The render has to outlast the longest decay that is reported as a number, 35 s. The fixed
    // seed makes repeated runs give the same figure.
    options.seconds = 40.0;
    options.seeded = true;
    options.seed = 1;
    RenderResult result = renderSong(written.image.data(), written.image.size(), options);

    // Samples are interleaved left and right. The left side alone is measured below, at index 2 *
    // i.
    const size_t frames = result.frames.size() / 2;
    const size_t start = size_t(0.05 * songSampleRate);   // the dry click is over
    // energy[i] is the sum of squares from sample i to the end, so it never rises with i and each
    // level is crossed once, where the raw signal would swing across it many times. The extra last
    // element is the zero the sum starts from.
    std::vector<double> energy(frames + 1, 0.0);
    // The index is unsigned, so the test comes before the decrement: the body runs from frames - 1
    // down to 0 and the loop also ends properly for an empty render.
    for (size_t i = frames; i-- > 0;)
        energy[i] = energy[i + 1] + double(result.frames[2 * i]) * double(result.frames[2 * i]);
    // Both sums are energies, so 60 dB is a factor of a million. The comparison includes equality,
    // which makes a wholly silent render (0 against 0) "none" as well.
    if (energy[start] <= energy[0] * 1e-6) return "none";   // the tail is 60 dB below the click
    // Gives the time at which the remaining energy has fallen db decibels below its value at
    // start, not below the click. Levels here are energies, hence the division by 10 and not 20.
    auto crossing = [&](double db) {
        const double level = energy[start] * std::pow(10.0, db / 10.0);
        for (size_t i = start; i < frames; ++i)
            if (energy[i] < level) return double(i) / songSampleRate;
        // If the level is not reached, the end of the render stands in for the crossing.
        return double(frames) / songSampleRate;
    };
    // The first 5 dB are left out because the tail is uneven there, and 30 dB are doubled so that
    // the fall need not be followed down to 60. Crossings at 0.2 s and 1.7 s give 2 x 1.5 = 3.0 s.
    const double t60 = 2.0 * (crossing(-35.0) - crossing(-5.0));
    return t60 >= 35.0 ? "over 35 s" : duration(t60);
}

// ---- the reference ----

struct Entry {
    std::string name;      // as written in a bank
    std::string where;     // "program byte 21", "globals byte 0"
    int32_t neutral;       // the default an omitted value takes
    std::string values;    // range, units, modes
    std::string anchors;   // key of an anchor table, or empty
};

// Each row should have as many cells as the header: tableText() writes rows as they are and
// neither pads nor checks them.
struct Table {
    std::string title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// The part after the last dot: "envelope1.attack" gives "attack". A name without a dot is its own
// field.
std::string field(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The part before the first dot: "envelope1.attack" gives "envelope1". A name without a dot has
// the empty group, which keeps it out of the group branches in programValues().
std::string group(const std::string& name) {
    const size_t dot = name.find('.');
    return dot == std::string::npos ? "" : name.substr(0, dot);
}

// Shared by the voice's and the channel's distortion. Within one table, entriesText() recognizes
// repeated descriptions by equal text, so wording that is meant to be the same should come from
// one place.
const char* const distortionModes =
    "0 off; 1 overdrive (a soft arctangent curve; param1 is the output level, 0 = silent, "
    "param2 the bias, 64 none); 2 clipper (hard clip at full scale; param1 output level, 0 = silent, param2 "
    "bias); 3 bit crusher (param1 the step, 0 = 16-bit steps, param2 the bits flipped, 0 none, 64 flips the sign "
    "bit); 4 decimator (sample and hold, param1 the clock: 0 about 43 Hz, 127 nearly every sample); 5 low-pass, "
    "6 band-pass, 7 high-pass, 8 notch, 9 peak (the voice filter's responses, param1 the cutoff as filter cutoff, "
    "0 = lowest, param2 the resonance); 10 and above pass the signal unchanged";

// Returns the description of one parameter and, where a measured table goes with it, puts the
// table's key into anchors. anchors is otherwise left alone, so callers pass an empty string. A
// key set here must also be filled in by buildReference().
std::string programValues(const std::string& name, std::string& anchors) {
    const std::string g = group(name), f = field(name);
    // rfind with position 0 tests for a prefix, so numbered groups such as envelope1 and envelope2
    // share a branch. filterRouting and filterBalance have no dot, hence an empty group, and are
    // matched by their whole names further down.
    const bool oscillator = g.rfind("oscillator", 0) == 0, filter = g.rfind("filter", 0) == 0 && g != name;
    const bool envelope = g.rfind("envelope", 0) == 0, lfo = g.rfind("lfo", 0) == 0;
    const bool distortion = g == "distortion" || g == "channelDistortion";
    if (name == "panning") return "0 left .. 64 centre .. 127 right (equal-power gains: 64 gives 0.707 each side)";
    if (name == "transpose") {
        anchors = "pitch";
        return "semitones, value - 64, added to the note for all three oscillators; 76 plays General MIDI pitch";
    }
    // A field that a group's branch does not know falls through the remaining tests and ends at
    // the empty string at the bottom.
    if (oscillator) {
        if (f == "mode")
            return "0 off; 1 triangle/saw (peak at color: 0 falling saw, 64 triangle, 127 rising saw); 2 pulse (edge "
                   "at color: 64 square); 3 sine; 4 noise (white through a resonant filter: color 0 white, towards "
                   "127 a narrow band; transpose and detune set the band, not the note); 5 FM (a sine whose phase "
                   "the oscillators before it modulate; it replaces their sound, their volume is the depth); 6 and "
                   "7 off; 8 and above act as the value modulo 8 (9 is 1)";
        if (f == "ringMod") return "0 adds the oscillator to the voice; odd values multiply the oscillators before it";
        if (f == "transpose") {
            anchors = "pitch";
            return "semitones, value - 64 (-64 .. +63); for noise the band";
        }
        if (f == "detune") {
            anchors = "pitch";
            return "1/128 semitone steps around 64 (0 = -0.5, 127 = +0.49 semitone)";
        }
        if (f == "color") return "waveform shape: triangle peak, pulse width, noise resonance (see mode)";
        if (f == "volume") return "level, value / 128; 0 silent";
    }
    if (filter) {
        if (f == "mode")
            return "0 off; 1 low-pass; 2 band-pass; 3 high-pass; 4 notch; 5 peak (input plus a resonant band); 6, 7 "
                   "off; modulo 8 above. A band-pass or high-pass at cutoff 127 leaves almost nothing";
        if (f == "cutoff") {
            anchors = "cutoff";
            return "exponential, 0 lowest .. 127 highest (centre frequencies below)";
        }
        if (f == "resonance") return "0 none (damping 1) .. 127 nearly self-oscillating (damping 1/128)";
    }
    if (name == "filterRouting") return "0 filter 1 only; 2 both in parallel (mixed by filterBalance); any other value serial, 1 into 2";
    if (name == "filterBalance") return "parallel routing only: 64 both at full, 0 filter 1 alone, 127 filter 2 alone";
    if (distortion) {
        if (f == "mode") return distortionModes;
        if (f == "inputGain") {
            anchors = "inputGain";
            return "gain before the curve, 2^((value - 32) / 16): 32 = unity";
        }
        if (f == "param1") return "mode's first setting (see mode): output level, crush step, clock or cutoff";
        if (f == "param2") return "mode's second setting: bias (64 none), flipped bits or resonance";
    }
    if (envelope) {
        // The wording differs between envelopes because envelope 1 drives the voice's volume. Its
        // attack text therefore does not match that of other envelopes, and entriesText() prints
        // both in full.
        const std::string which = g == "envelope1" ? "the voice's volume" : "a modulation source";
        if (f == "attack") {
            anchors = "envelope";
            return "linear rise to full; 0 instant (" + which + ")";
        }
        if (f == "decay") {
            anchors = "envelope";
            return "exponential fall from full to sustain; 0 instant";
        }
        if (f == "sustain") return "level held after the decay, 0..127 of full (127 = full)";
        if (f == "sustainTime") {
            anchors = "envelope";
            return "drift while held: 64 holds, below 64 fades (times below), above 64 rises back to full";
        }
        if (f == "release") {
            anchors = "envelope";
            return "exponential fall after the note off; 0 instant";
        }
        if (f == "amplify")
            return g == "envelope1" ? "loudness, value / 128; usually 0 with velocity modulating it"
                                    : "output scale as a modulation source, value / 128";
    }
    if (lfo) {
        if (f == "mode") return "0 saw; 1 triangle; 2 pulse; 3 sine; 4 sample and hold; 5..7 no wave (rests at the offset)";
        if (f == "keySync") return "0 free running; other values restart at phase on every note";
        if (f == "envMode") return "0 repeats; other values run one cycle and stop at its end";
        if (f == "rate") {
            anchors = "lfoRate";
            return "exponential (rates below)";
        }
        if (f == "phase") return "start phase for keySync, value / 128 of a cycle";
        if (f == "polarity") return "0 positive 0..amplify; 1 negative; 2 bipolar, -amplify/2 .. +amplify/2";
        if (f == "amplify") return "output range in parameter units (a modulation amount of 65 adds 1/64 of it)";
    }
    // Compares the whole name. The LFOs also have a keySync field, but theirs carries a group and
    // has been answered above.
    if (name == "keySync") return "0 free-running oscillator phases; other values restart them at every note";
    if (name == "channelVolume") return "channel level, value / 128 x 0.6; 0 silent (usually controller 7 modulates it)";
    if (name == "aux1Send") return "reverb send, value / 128 x 0.6 x the channel level";
    if (name == "aux2Send") return "master delay send, value / 128 x 0.6 x the channel level";
    if (name == "fxOrder") return "0 channel distortion before the chorus; other values chorus first";
    if (name == "boost") return "bass shelf at 150 Hz: 0 off, 1..127 stronger with the value (shelf factor 2^(value / 128))";
    if (g == "chorus" || g == "delay") {
        if (f == "amount")
            return g == "chorus" ? "wet mix, (value - 64) / 64: 64 dry only (bypass), 127 wet only, below 64 inverted wet"
                                 : "level of the delayed sound, (value - 64) / 64: 64 silent (bypass), 127 full, below "
                                   "64 inverted";
        if (f == "feedback") return "(value - 64) / 64: 64 none, 127 almost endless, below 64 inverted";
        if (f == "delayLeft" || f == "delayRight") {
            // The same byte means different times in the two effects, since their delay lines
            // differ in length, so each has its own table.
            anchors = g == "chorus" ? "chorusDelay" : "masterDelay";
            return "base delay of the tap, linear";
        }
        if (f == "modRate") return "triangle LFO on both taps, exponential: 0 about 0.02 Hz .. 127 about 20 Hz";
        if (f == "modDepth") return "LFO depth, value / 128 x 1,023 samples";
        if (f == "modPhase") return "right tap's LFO phase against the left, (value - 64) / 128 of a cycle";
    }
    if (g == "compressor") {
        // The AND skips bit 1 of value - 1, so modes repeat: mode 3 gives 2 AND 5 = 0, the peak
        // detector, and mode 5 gives 4 AND 5 = 4, off.
        if (f == "mode")
            return "0 off; 1 peak detector; 2 RMS detector; above, (value - 1) AND 5 decides: 0 peak, 1 RMS, 4 and 5 off";
        if (f == "stereoLink") return "0 one detector for both sides; 1 each side on its own";
        if (f == "autoGain") return "0 output scaled back by the threshold level; other values keep the normalised level";
        if (f == "lookahead") return "milliseconds of look-ahead delay, 0..127";
        if (f == "threshold") {
            anchors = "threshold";
            return "level where compression starts, exponential (levels below)";
        }
        if (f == "ratio") return "amount of compression, value / 128: 0 none, 127 nearly limiting";
        // A smoothing coefficient of a has a time constant of about 1 / a samples. At 127 the
        // exponent is -11.9, so a is about 1/3,800.
        if (f == "attack")
            return "smoothing of a falling gain, coefficient 2^(-12 value / 128) per sample: 0 instant, 127 about "
                   "3,800 samples (86 ms) time constant";
        if (f == "release")
            return "smoothing of a rising gain, coefficient 2^(-16 value / 128) per sample: 0 instant, 127 about "
                   "61,000 samples (1.4 s) time constant";
        if (f == "outGain") return "output gain, 2^((value - 64) / 16): 64 = unity, +-4 doublings";
    }
    // A parameter without a description is not an error: it gets an empty cell in the reference. A
    // parameter newly added to the bank's tables needs its text here or in globalValues().
    return "";
}

// Tests the names particular to the globals first and leaves the rest to programValues(), so an
// effect module is described in the same words wherever it occurs. The same rule for anchors
// holds.
std::string globalValues(const std::string& name, std::string& anchors) {
    if (name == "reverb.time") {
        anchors = "reverbTime";
        return "decay length: (64 / (time + 1))^2 sets the comb feedback (times below)";
    }
    if (name == "reverb.highCut")
        return "damping in the reverb's combs, value / 128: 0 silences the reverb, higher is brighter. Above about "
               "8 the reverb's memory is flushed a few samples after its send falls silent, so its tail is heard "
               "only while sound keeps coming; 1..8 give a dark reverb whose tail outlasts the sound";
    if (name == "reverb.lowCut") return "high-pass on the reverb's output: 0 none, higher removes more bass";
    if (name == "reverb.volume") return "reverb input level, value / 128; 0 silent";
    if (name == "masterLowCut") return "master high-pass, 0 off, higher values cut more bass";
    if (name == "masterHighCut") return "master low-pass: 127 open, lower values darker, 0 lets nothing through";
    return programValues(name, anchors);
}

// The three lists are in byte order. The map holds the measured tables under the keys that
// Entry::anchors refers to.
struct Reference {
    std::vector<Entry> program, channel, globals;
    std::map<std::string, Table> anchors;
};

Reference buildReference() {
    // The modules measured alone share one context, set up as an engine sets up its own.
    auto dsp = std::make_unique<DspContext>();
    // The sample rate comes first, because the modules' conversions and the frame length used for
    // all times depend on the context. The fixed noise seed keeps the setup the same from run to
    // run.
    dsp->setSampleRate(songSampleRate);
    dsp->setNoiseSeed(1);
    Reference r;
    // Voice and channel parameters share one numbering, so i is the byte in the program as well as
    // the table index; the channel strip simply begins at voiceParamCount.
    for (int32_t i = 0; i < voiceParamCount + channelParamCount; ++i) {
        Entry e;
        e.name = std::string(programParamName(i));
        e.where = "program byte " + std::to_string(i);
        e.neutral = programParamDefault(i);
        e.values = programValues(e.name, e.anchors);
        (i < voiceParamCount ? r.program : r.channel).push_back(e);
    }
    // The globals are a block of their own and count from byte 0 again.
    for (int32_t i = 0; i < globalsBlockBytes; ++i) {
        Entry e;
        e.name = std::string(globalParamName(i));
        e.where = "globals byte " + std::to_string(i);
        e.neutral = globalParamDefault(i);
        e.values = globalValues(e.name, e.anchors);
        r.globals.push_back(e);
    }

    Table pitch{"Pitch (note, transpose, oscillator transpose and detune -> Hz)",
                {"note", "transpose", "oscillator transpose", "detune", "frequency"}, {}};
    // Columns are note, transpose, oscillator transpose and detune. Most rows move one of them
    // away from 64 at note 60 to show its effect: oscillator transpose 52 lowers the note by 12
    // semitones to about 65.4 Hz, and detune 0 by half a semitone to about 127.1 Hz.
    const int32_t pitches[][4] = {{60, 64, 64, 64}, {69, 64, 64, 64}, {60, 76, 64, 64}, {69, 76, 64, 64},
                                  {60, 64, 52, 64}, {60, 64, 64, 0},  {60, 64, 64, 127}, {0, 64, 64, 64},
                                  {127, 64, 64, 64}};
    for (const auto& p : pitches)
        pitch.rows.push_back({std::to_string(p[0]), std::to_string(p[1]), std::to_string(p[2]), std::to_string(p[3]),
                              hertz(oscillatorHz(*dsp, p[0], p[1], p[2], p[3]))});
    r.anchors["pitch"] = pitch;

    Table cutoff{"Filter cutoff (centre of the band-pass response)", {"cutoff", "frequency"}, {}};
    // The slowest of the module measurements: each byte takes several hundred passes over a
    // 32,768-sample response.
    for (int32_t b : anchorBytes) cutoff.rows.push_back({std::to_string(b), hertz(cutoffHz(*dsp, b))});
    r.anchors["cutoff"] = cutoff;

    Table envelope{"Envelope times (attack: to full; decay, sustainTime below 64 and release: a fall of 60 dB)",
                   {"byte", "attack", "decay", "sustainTime", "release"}, {}};
    for (int32_t b : anchorBytes) {
        const float v = float(b);
        // Despite its name this holds once the attack is over, which is the stop condition
        // envelopeFrames() expects.
        auto attacking = [](const Envelope& e) { return e.state != int32_t(EnvelopeState::attack); };
        auto down = [](const Envelope& e) { return e.level <= sixtyDecibelsDown; };
        // A held note starts from sustain 127 and not from the full 128, so 60 dB below it is
        // 0.127.
        auto heldDown = [](const Envelope& e) { return e.level <= 127.0f / 1000.0f; };
        // For the attack, counting starts with the first gated tick and stops when the envelope
        // leaves its attack state.
        const int32_t attack = envelopeFrames(*dsp, {v, 0, 127, 64, 0, 128}, 0, 1, attacking);
        // An instant attack and one gated tick put the envelope at full level; sustain 0 then lets
        // the decay run down far enough to pass the -60 dB mark.
        const int32_t decay = envelopeFrames(*dsp, {0, v, 0, 64, 0, 128}, 1, 1, down);
        // Two gated ticks take the envelope through the instant attack and decay to its sustain
        // level. The gate then goes to 0, so the counted frames are those of the release.
        const int32_t release = envelopeFrames(*dsp, {0, 0, 127, 64, v, 128}, 2, 0, down);
        // Just the bytes below 64 make a held note fade. At 64 and above the level would not come
        // down to the mark and the count would run to its cap, so those rows are given in words.
        std::string sustain = b == 64 ? "holds" : b > 64 ? "rises to full" :
                              envelopeTime(*dsp, envelopeFrames(*dsp, {0, 0, 127, v, 0, 128}, 2, 1, heldDown));
        envelope.rows.push_back({std::to_string(b), envelopeTime(*dsp, attack), envelopeTime(*dsp, decay), sustain,
                                 envelopeTime(*dsp, release)});
    }
    r.anchors["envelope"] = envelope;

    Table rate{"LFO rate", {"rate", "frequency", "cycle"}, {}};
    for (int32_t b : anchorBytes) {
        const double hz = lfoHz(*dsp, b);
        rate.rows.push_back({std::to_string(b), hertz(hz), duration(1.0 / hz)});
    }
    r.anchors["lfoRate"] = rate;

    Table gain{"Distortion input gain", {"inputGain", "gain"}, {}};
    for (int32_t b : anchorBytes) gain.rows.push_back({std::to_string(b), decibels(distortionGain(*dsp, b))});
    r.anchors["inputGain"] = gain;

    Table threshold{"Compressor threshold", {"threshold", "level"}, {}};
    for (int32_t b : anchorBytes)
        threshold.rows.push_back({std::to_string(b), format("%+.1f dBFS", 20.0 * std::log10(thresholdLevel(*dsp, b)))});
    r.anchors["threshold"] = threshold;

    Table chorus{"Chorus delay", {"delay", "time"}, {}}, master{"Master delay", {"delay", "time"}, {}};
    for (int32_t b : anchorBytes) {
        // The two masks are the line lengths of the chorus and the master delay, minus one; see
        // delaySeconds().
        chorus.rows.push_back({std::to_string(b), duration(delaySeconds(*dsp, 2047, b))});
        master.rows.push_back({std::to_string(b), duration(delaySeconds(*dsp, 32767, b))});
    }
    r.anchors["chorusDelay"] = chorus;
    r.anchors["masterDelay"] = master;

    Table reverb{"Reverb time (60 dB decay of the tail after a short sound, measured on a render with highCut " +
                     std::to_string(reverbProbeHighCut) + ")",
                 {"time", "decay"}, {}};
    // Fewer bytes than in the other tables, because each of these figures costs a 40-second
    // render.
    for (int32_t b : {0, 32, 64, 96, 112, 127}) reverb.rows.push_back({std::to_string(b), reverbTime(b)});
    r.anchors["reverbTime"] = reverb;
    return r;
}

// Built on the first call and kept, since the measurements are slow. buildReference() must not
// call this or anchorsOf(), which does: re-entering the initialization of a static is undefined.
const Reference& reference() {
    static const Reference r = buildReference();
    return r;
}

// Writes a Markdown table. The blank line after the title is needed for the table to be
// recognized, and the separator row needs one mark per column. Cells are not escaped, so a "|" in
// a text would split its column.
std::string tableText(const Table& t) {
    std::string out = "**" + t.title + "**\n\n|";
    for (const std::string& h : t.header) out += " " + h + " |";
    out += "\n|";
    for (size_t k = 0; k < t.header.size(); ++k) out += "---|";
    out += "\n";
    for (const auto& row : t.rows) {
        out += "|";
        for (const std::string& cell : row) out += " " + cell + " |";
        out += "\n";
    }
    return out + "\n";
}

// A table of entries; an entry that says what an earlier one said refers to it.
std::string entriesText(const std::vector<Entry>& entries, const char* byteColumn) {
    std::string out = std::string("| ") + byteColumn + " | name | default | values |\n|---|---|---|---|\n";
    // Local to the call, so a reference to an earlier name points within the same table and not
    // into another section.
    std::map<std::string, std::string> first;   // values -> the first name that has them
    for (const Entry& e : entries) {
        // Takes the number after the last space of where: "program byte 21" gives "21". The
        // wording of where must therefore end with the byte.
        const std::string byte = e.where.substr(e.where.rfind(' ') + 1);
        std::string values = e.values;
        // Texts of up to 40 characters are repeated, as a reference would save little. For those
        // the else branch runs again, but emplace leaves an existing key alone, so the first name
        // stays.
        if (auto it = first.find(values); it != first.end() && values.size() > 40)
            values = "as `" + it->second + "`";
        else
            first.emplace(values, e.name);
        out += "| " + byte + " | `" + e.name + "` | " + std::to_string(e.neutral) + " | " + values + " |\n";
    }
    return out + "\n";
}

// Collects the tables these entries refer to, each once and in order of first mention. The list of
// those seen is local, so a table used in two sections is printed in both. A key that
// buildReference() did not fill makes at() throw.
std::string anchorsOf(const std::vector<Entry>& entries) {
    std::string out;
    std::vector<std::string> seen;
    for (const Entry& e : entries) {
        if (e.anchors.empty() || std::find(seen.begin(), seen.end(), e.anchors) != seen.end()) continue;
        seen.push_back(e.anchors);
        out += tableText(reference().anchors.at(e.anchors));
    }
    return out;
}

std::string modulationText() {
    // Worked through: source 100 with amount 96 adds 100 x 32 / 64 = 50. A destination at 100
    // would reach 150 and is held to 128 before the next entry is applied, so the order of entries
    // can change the result.
    std::string out =
        "## Modulation\n\n"
        "`modulation = [{ source, amount, destination }, ...]`, at most 255 entries per program, applied in "
        "order every control frame (128 samples, 2.9 ms). The contribution is source x (amount - 64) / 64: 64 "
        "nothing, 127 almost +1 x source, 0 -1 x source. After each entry the destination is held to 0..128. A "
        "destination is any program parameter name (bytes 0..83); velocity and the envelope, LFO and note "
        "sources reach only the voice parameters (bytes 0..58).\n\n"
        "| source | byte | value |\n|---|---|---|\n";
    const char* const meanings[] = {
        "note-on velocity, 1..127", "controller 1 (modulation wheel)", "controller 2", "controller 3",
        "controller 4 (on channel 16 also the text choice)", "controller 5 (on channel 16 also the formant scale)",
        "controller 6", "controller 7 (volume)", "envelope 1 output, 0..128 x amplify / 128",
        "envelope 2 output", "LFO 1 output", "LFO 2 output", "2 x (note - 48): note 48 gives 0, each semitone 2"};
    // The meanings are matched by position: entry s must describe source byte s, and the array
    // must have as many entries as the loop has steps, 13.
    for (int32_t s = 0; s <= 12; ++s)
        out += "| `" + std::string(modSourceName(s)) + "` | " + std::to_string(s) + " | " + meanings[s] + " |\n";
    out += "\nControllers 1..7 are the only controllers a song image keeps; a program change sets controllers "
           "1..6 of its channel to 0 (7 keeps its value, 127 at the start). A controller that no entry of the "
           "channel's program reads changes nothing. Pitch bends are stored but the engine ignores them.\n\n";
    return out;
}

std::string speechText() {
    std::string tokens;
    // Token names come from the synthesizer's own table, so new ones appear here by themselves.
    // The loop stops before pauseToken, which leaves the pause out of the list.
    for (int32_t t = 0; t < SpeechSynth::pauseToken; ++t) tokens += std::string(t ? " " : "") + "`" + SpeechSynth::tokenTable[t].name + "`";
    // Controller 4 has two ranges: 0..62 select a text, which is why 63 texts are selectable, and
    // the rest set the speed, so 67 gives 67 - 63 = 4 control frames per unit. These figures are
    // fixed text and must be kept in step with the synthesizer by hand.
    return "## Speech channel (channel 16)\n\n"
           "Notes on channel 16 sound through its program like any channel; the speech synthesizer then shapes "
           "that sound into words by a formant filter bank that follows a lyric text. The texts are the bank's "
           "`[speech] texts = [...]` (Latin-1, up to 256, the first 63 selectable). Without texts channel 16 "
           "sings nothing and is all but silent. Give its program a bright, buzzy source (a narrow pulse plus a "
           "saw) and let the notes set the pitch.\n\n"
           "| in a text | meaning |\n|---|---|\n"
           "| a token | one sound, matched without regard to case; longer names first, so `sh` is one token |\n"
           "| digits before a token | repeat count: the token lasts that many times longer (`3aa`) |\n"
           "| `!` | wait for the next note-on on channel 16 |\n"
           "| `_` | wait for the next note-off on channel 16 |\n"
           "| any other character | a short pause (a space reads best) |\n"
           "| end of the text | the text starts again |\n\n"
           "Tokens: " + tokens + ".\n\n"
           "A token lasts its phoneme's duration in units of `speed` control frames (3 at the start: about "
           "8.7 ms per unit; the vowel `aa` lasts 15 units, 0.39 s).\n\n"
           "| controller on channel 16 | value | effect |\n|---|---|---|\n"
           "| 4 | 0..62 | selects text N and starts it from its beginning |\n"
           "| 4 | 63..127 | speed := value - 63 control frames per unit (64 fastest; 63 is not usable) |\n"
           "| 5 | 0..127 | formant scale 2^((value - 64) / 128): 64 = 1.0, 0 = 0.71 (darker), 127 = 1.41 (brighter) |\n\n"
           "Singing: put a `!` before every syllable so each waits for its note, and select a line's text a "
           "little before its first note:\n\n"
           "```toml\n[speech]\ntexts = [\"!heh!llow!lih!tel!staa_rx\", \"!shay!faor!miy!tax!nay_t\"]\n```\n\n"
           "Channel 16 then plays controller 4 = 0 one beat before the first line, a note per `!` (hel-lo "
           "lit-tle star), controller 4 = 1 before the second line. `scripts/make_sing_demo.py` builds "
           "`data/sing_demo.img` this way.\n\n";
}

// Each parameter section is followed by the measured tables it refers to, because descriptions say
// "below". The figures in this opening text are written out and do not follow the code, unlike the
// tables.
std::string wholeReference() {
    const Reference& r = reference();
    return "# Sound parameter reference\n\n"
           "Written by `canto-tool params` from the synthesizer's own tables; the figures are measured on its "
           "modules at 44,100 Hz (`canto-tool params NAME` shows one entry). Every value in a bank is a byte "
           "0..127; modulation can move it to 0..128; mode values are rounded to whole numbers. A program holds "
           "the voice parameters (bytes 0..58), its channel's strip (bytes 59..83, used while the program is "
           "the channel's program), `maxPoly` (voices per channel, 1..127) and its modulation entries. Note 60 "
           "sounds at 130.8 Hz with transpose 64, an octave below General MIDI: transpose 76 plays General "
           "MIDI pitch.\n\n"
           "## Program: voice parameters\n\n" + entriesText(r.program, "byte") + anchorsOf(r.program) +
           "## Program: channel strip\n\n" + entriesText(r.channel, "byte") + anchorsOf(r.channel) +
           "## Globals\n\n" + entriesText(r.globals, "byte") + anchorsOf(r.globals) + modulationText() + speechText();
}

// The form for a single lookup: one line with the full description, without the references to
// earlier entries that entriesText() makes.
std::string entryText(const Entry& e) {
    return e.name + " (" + e.where + ", default " + std::to_string(e.neutral) + "): " + e.values + "\n";
}

} // namespace

std::string parameterReference() { return wholeReference(); }

std::string parameterReference(std::string_view name) {
    // These two topics are not parameters and need no measurements, so they are answered before
    // reference() is built.
    if (name == "speech") return speechText();
    if (name == "modulation") return modulationText();
    const Reference& r = reference();
    std::vector<Entry> found;
    // Matches a full name, or a group when the name is followed by a dot: "filter1" finds
    // "filter1.cutoff", but "filter" does not find "filterRouting". Globals also answer to their
    // full name behind "globals.", and a name present in both a program and the globals yields
    // both entries.
    for (const auto* list : {&r.program, &r.channel, &r.globals})
        for (const Entry& e : *list)
            if (e.name == name || (e.name.size() > name.size() && e.name.compare(0, name.size(), name) == 0 &&
                                   e.name[name.size()] == '.') ||
                (list == &r.globals && "globals." + e.name == name))
                found.push_back(e);
    // An empty result means that nothing matched; the command relies on this to report an unknown
    // name.
    if (found.empty()) return {};
    std::string out;
    for (const Entry& e : found) out += entryText(e);
    const std::string anchors = anchorsOf(found);
    return anchors.empty() ? out : out + "\n" + anchors;
}

void addParamsCommand(CLI::App& app) {
    // The option writes into this string when the command line is parsed, after this function has
    // returned. The callback holds a copy of the pointer and so keeps the string alive until then.
    auto name = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("params", "Print the sound parameter reference (docs/parameters.md)");
    command->add_option("name", *name, "one parameter or group (filter1, envelope1.attack, reverb, speech)");
    command->callback([name] {
        const std::string text = name->empty() ? parameterReference() : parameterReference(*name);
        if (text.empty()) {
            std::cerr << "canto-tool params: no parameter or group '" << *name << "'\n";
            // The message has been printed already; the exception carries the exit status 1 out
            // through the argument parser.
            throw CLI::RuntimeError(1);
        }
        std::cout << text;
        // Output is buffered, so a failed write, for example on a full disk, may not show until
        // the flush. Testing the stream before it could report success for a truncated reference.
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "params: cannot write the output: " << std::strerror(errno) << '\n';
            throw CLI::RuntimeError(1);
        }
    });
}
