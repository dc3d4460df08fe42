// Speech synthesizer: the text sequencer (lyrics -> tokens -> timed phoneme steps with
// transitions) and the formant voice (gliding resonator bank over channel 16's signal).
#include "speech/speech_synth.h"

#include "speech/phoneme_data.h"
#include "synth/modules/dsp.h"

namespace SpeechSynth {

// Turns the selected lyric text into gliding filter coefficients and sends channel 16's signal,
// mixed with noise, through them. Once per control frame tick reads a token when the rows of the
// last one are used up, times each row and builds target from the table decoded by init. render
// then moves current to target over its block, sample by sample. setSampleRate has to come before
// init, because the coefficients computed there depend on the rate. Tokens are tried in table
// order and the first match wins, so longer names such as th stand before t and h.
const Token tokenTable[tokenCount] = {
    {"sil", {50, -1, -1, -1}}, {"ng", {38, -1, -1, -1}},  {"th", {57, -1, -1, -1}},
    {"sh", {55, -1, -1, -1}},  {"dh", {12, 51, 13, -1}},  {"zh", {67, 51, 67, -1}},
    {"ch", {9, 10, -1, -1}},   {"ih", {25, -1, -1, -1}},  {"eh", {16, -1, -1, -1}},
    {"ae", {1, -1, -1, -1}},   {"ah", {60, -1, -1, -1}},  {"oh", {39, -1, -1, -1}},
    {"uh", {42, -1, -1, -1}},  {"ax", {0, -1, -1, -1}},   {"iy", {17, -1, -1, -1}},
    {"er", {19, -1, -1, -1}},  {"aa", {4, -1, -1, -1}},   {"ao", {5, -1, -1, -1}},
    {"uw", {61, -1, -1, -1}},  {"ey", {2, 25, -1, -1}},   {"ay", {28, 25, -1, -1}},
    {"oy", {41, 25, -1, -1}},  {"aw", {45, 46, -1, -1}},  {"ow", {40, 46, -1, -1}},
    {"ia", {26, 27, -1, -1}},  {"ea", {3, 27, -1, -1}},   {"ua", {43, 27, -1, -1}},
    {"ll", {35, -1, -1, -1}},  {"wh", {63, -1, -1, -1}},  {"ix", {0, -1, -1, -1}},
    {"el", {34, -1, -1, -1}},  {"rx", {53, -1, -1, -1}},  {"h", {24, -1, -1, -1}},
    {"p", {47, 48, 49, -1}},   {"t", {56, 58, 59, -1}},   {"k", {31, 32, 33, -1}},
    {"b", {6, 7, 8, -1}},      {"d", {11, 14, 15, -1}},   {"g", {21, 22, 23, -1}},
    {"m", {36, -1, -1, -1}},   {"n", {37, -1, -1, -1}},   {"f", {20, -1, -1, -1}},
    {"s", {54, -1, -1, -1}},   {"v", {62, 51, 62, -1}},   {"z", {66, 51, 68, -1}},
    {"l", {34, -1, -1, -1}},   {"r", {52, -1, -1, -1}},   {"w", {63, -1, -1, -1}},
    {"q", {51, -1, -1, -1}},   {"y", {65, -1, -1, -1}},   {"j", {29, 30, 51, 30}},
    {" ", {18, -1, -1, -1}},
};

namespace {

const char emptyText[] = "";

// Column scales of the stored phoneme table: frequencies and bandwidths in steps of 10 or
// 20 Hz, everything from the levels on in whole units.
constexpr int32_t columnScale[phonemeColumns] = {10, 10, 20, 10, 20, 10, 10, 1, 1, 1,
                                                 1,  1,  1,  1,  1,  1,  1,  1, 1};

// Digits beyond this no longer raise the repeat count (a longer number would overflow).
constexpr int32_t repeatLimit = 99999;

} // namespace

void State::decodePhonemes() {
    int32_t sum = 0;   // one running sum over the whole table, column by column
    for (int32_t c = 0; c < phonemeColumns; ++c) {
        for (int32_t r = 0; r < phonemeRows; ++r) {
            sum += phonemeData[c * phonemeRows + r];
            // The sum itself stays unscaled, as the next stored step adds to it: steps 5 and -2 at
            // the very start decode to 50 and 30.
            phonemes[r][c] = static_cast<float>(sum * columnScale[c]);
        }
    }
}

// Target frame from the current row, the row it comes from and t (0: cur, 1: other).
void State::buildFrame(ParameterFrame& frame, int32_t row, int32_t otherRow, float t) const {
    const float* cur = phonemes[row];
    const float* other = phonemes[otherRow];
    // Mixes in table units (Hz and levels) before any coefficient is computed, so a half-way frame
    // is a proper resonator at the middle frequency.
    auto lerp = [&](int32_t col) { return cur[col] + (other[col] - cur[col]) * t; };
    const float scale = formantScale;
    float* v = frame.value;
    // Resonator k starts at 3k, the layout render reads. The formant scale moves every frequency,
    // the fixed ones included, but leaves the bandwidths alone.
    setResonator(v + 0, lerp(column::fN) * scale, 100.0f, levelToGain(lerp(column::gainN)));
    setResonator(v + 3, lerp(column::f1) * scale, lerp(column::bw1), levelToGain(lerp(column::gain1)));
    setResonator(v + 6, lerp(column::f2) * scale, lerp(column::bw2), levelToGain(lerp(column::gain2)));
    setResonator(v + 9, lerp(column::f3) * scale, lerp(column::bw3), levelToGain(lerp(column::gain3)));
    setResonator(v + 12, 3200.0f * scale, 200.0f, levelToGain(lerp(column::gain4)));
    const float gain56 = levelToGain(lerp(column::gain56));
    setResonator(v + 15, 4000.0f * scale, 500.0f, gain56);
    setResonator(v + 18, 6000.0f * scale, 800.0f, gain56);
    v[gainVoice] = levelToGain(lerp(column::levelVoice));
    v[gainAspiration] = levelToGain(lerp(column::levelAspiration));
    v[gainFrication] = levelToGain(lerp(column::levelFrication));
    v[gainBypass] = levelToGain(lerp(column::levelBypass));
}

// Clears control and voice state; keeps speed, formant scale, lyrics, tables and the
// sample-rate dependent constants. The pause sounds until the first tick reads a token.
void State::reset() {
    // The full copy is needed because the next line zeroes everything, tables included. A field
    // that must survive a change of text has to be copied back below.
    State kept = *this;
    *this = State{};
    for (int32_t i = 0; i < lyricCount; ++i) lyrics[i] = kept.lyrics[i];
    speed = kept.speed;
    formantScale = kept.formantScale;
    for (int32_t i = 0; i < 3; ++i) emphasis[i] = kept.emphasis[i];
    sampleRate = kept.sampleRate;
    omega = kept.omega;
    kappa = kept.kappa;
    for (int32_t r = 0; r < phonemeRows; ++r)
        for (int32_t c = 0; c < phonemeColumns; ++c) phonemes[r][c] = kept.phonemes[r][c];

    // No text is selected after a reset, so callers follow it with selectText.
    textStart = textPos = emptyText;
    prevRow = curRow = pauseRow;
    // 4 marks the token as finished; with countdown at 0 the first tick goes straight on to the
    // text.
    step = 4;
    buildFrame(current, pauseRow, pauseRow, 0.0f);
    target = current;
}

// Moves only the read position: without a reset before it, the step in progress runs out first and
// a pending wait stays. The index must be 0..63.
void State::selectText(int32_t index) {
    textStart = textPos = lyrics[index];
}

// Reads an optional decimal repeat count and one token at textPos; never passes the
// terminating zero.
void State::readToken() {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(textPos);
    int32_t count = 0;
    while (*s >= '0' && *s <= '9') {
        count = count * 10 + (*s - '0');
        // Clamping inside the loop keeps the next product at 999999 or less, while the remaining
        // digits are still consumed.
        if (count > repeatLimit) count = repeatLimit;
        ++s;
    }
    repeat = count > 0 ? count : 1;

    // An unknown character is consumed as a pause, so reading cannot get stuck; at the terminator
    // the length is 0 and textPos stays there. A '!' or '_' right after digits also becomes a
    // pause, not a wait.
    int32_t length = *s != 0 ? 1 : 0;
    token = pauseToken;
    // Setting bit 0x20 ignores the case of letters, and turns the terminator into a space, which
    // no name in this range contains. The text "2TH" gives repeat 2 and token 2, and moves textPos
    // on by three.
    for (int32_t i = 0; i < pauseToken; ++i) {
        const char* name = tokenTable[i].name;
        int32_t j = 0;
        while (name[j] != 0 && (s[j] | 0x20) == (static_cast<unsigned char>(name[j]) | 0x20)) ++j;
        if (name[j] == 0) {
            token = i;
            length = j;
            break;
        }
    }
    textPos = reinterpret_cast<const char*>(s + length);
    step = 0;
}

// Speed 0 has no sensible duration; it times like speed 1, the fastest rate.
int32_t State::framesPerUnit() const {
    return speed > 0 ? speed : 1;
}

void State::setResonator(float* out, float frequency, float bandwidth, float gain) const {
    // The pole radius, exp(-pi * bandwidth / rate): a positive bandwidth keeps it below 1, so the
    // resonator decays. 100 Hz at a rate of 48000 gives about 0.9935.
    const float r = static_cast<float>(detmath::exp(static_cast<double>(kappa * bandwidth)));
    const float k2 = -(r * r);
    const float c = static_cast<float>(detmath::cos(static_cast<double>(omega * frequency)));
    const float k1 = 2.0f * r * c;
    // At 0 Hz the recursion amplifies by 1 / (1 - k1 - k2); multiplying by the inverse leaves
    // exactly the gain asked for.
    const float k0 = (1.0f - k1 - k2) * gain;
    out[0] = k0;
    out[1] = k1;
    out[2] = k2;
}

// Six units double the gain: 76 gives 2 and 64 gives 0.5. Level 0 still gives about 0.0003, not
// silence.
float levelToGain(float level) {
    return static_cast<float>(detmath::exp2(static_cast<double>((level - 70.0f) / 6.0f)));
}

float NoiseGenerator::next() {
    seed = nextRandom(seed);
    // The top 23 bits of the seed become the mantissa under the exponent of 2.0, so u - 3 lies in
    // [-1, 1).
    const uint32_t bits = (seed >> 9) | 0x40000000u;
    const float u = floatFromBits(bits);
    const float v = (u - 3.0f) + 0.75f * state;
    state = v;
    // The filter can build up to 4 times its input, 1 / (1 - 0.75), which this factor takes back.
    return 0.25f * v;
}

void State::setSampleRate(uint32_t rate) {
    sampleRate = rate;
    // A target built at another rate has the wrong coefficients, so the next build must not be
    // skipped even if its inputs are equal.
    targetBuilt = 0;
    // 2 pi / rate in double, rounded once to float.
    omega = static_cast<float>(8.0 * detmath::atan(1.0) / static_cast<double>(rate));
    kappa = omega * -0.5f;
}

void State::init() {
    if (sampleRate == 0) setSampleRate(uint32_t(songSampleRate));
    // Must precede reset, which builds the pause frame from the decoded table.
    decodePhonemes();
    // Defaults before the reset, so the pause frame it builds uses the initial formant scale.
    formantScale = 1.0f;
    speed = 3;
    reset();
    // Texts set before init survive the reset; only null entries are replaced.
    for (int32_t i = 0; i < lyricCount; ++i)
        if (lyrics[i] == nullptr) lyrics[i] = emptyText;
    selectText(0);
    // Gain 2 at 0 Hz leaves 1 once render subtracts the direct signal.
    setResonator(emphasis, 12000.0f, 4000.0f, 2.0f);
}

void State::setLyricTable(const char* const* texts) {
    for (int32_t i = 0; i < lyricCount; ++i) {
        const char* text = texts != nullptr ? texts[i] : nullptr;
        // Only the pointer is kept, so each text must stay alive while it can be read.
        lyrics[i] = text != nullptr ? text : emptyText;
    }
    selectText(0);
}

// Releases a text stopped at '!'. A note that comes before the mark is reached is not remembered.
void State::noteOn() {
    waitNoteOn = 0;
}

void State::noteOff() {
    waitNoteOff = 0;
}

void State::controller(int32_t number, int32_t value) {
    if (number == 4) {
        // 63 and up set the speed (66 gives 3, the value after init) and let the text run on;
        // 0..62 restart the voice with that text. Negative values are ignored.
        if (value >= 63) {
            speed = value - 63;
        } else if (value >= 0) {
            reset();
            selectText(value);
        }
    } else if (number == 5) {
        // 64 leaves the formants alone, 0 scales them by about 0.71 and 128 by about 1.41.
        const float exponent = static_cast<float>(value - 64) / 128.0f;
        formantScale = static_cast<float>(detmath::exp2(static_cast<double>(exponent)));
    }
}

void State::tick() {
    // While a wait is pending target stands still, so the voice holds the last phoneme.
    if (waitNoteOff != 0 || waitNoteOn != 0) return;
    const int32_t unitFrames = framesPerUnit();

    if (countdown <= 0) {
        countdown = unitFrames;
        if (remaining > 0) {
            remaining -= 1;
        } else {
            step += 1;
            // The test for 4 comes first because step is past the row array after a reset or a
            // four-row token.
            if (step >= 4 || tokenTable[token].rows[step] < 0) {
                const char c = *textPos;
                if (c == 0) {
                    // At its end the text starts over. Unless it opens with a token, one pause
                    // step comes first, which also keeps an empty text pausing; a wait mark at the
                    // start is then met by a later tick.
                    repeat = 1;
                    countdown = 1;
                    token = pauseToken;
                    step = 0;
                    textPos = textStart;
                    const char first = *textPos;
                    if (first != 0 && first != '!' && first != '_') readToken();
                } else if (c == '!' || c == '_') {
                    // The mark is passed before returning, and the cleared counters make the first
                    // tick after the note read what follows it.
                    if (c == '!') waitNoteOn = 1;
                    else waitNoteOff = 1;
                    textPos += 1;
                    countdown = 0;
                    remaining = 0;
                    return;
                } else {
                    readToken();
                }
            }
            // Start the step.
            prevRow = curRow;
            curRow = tokenTable[token].rows[step];
            // The repeat count stretches each row of the token. Duration 5, repeat 2 and speed 3
            // give 10 units or 30 frames, over which p falls from 29/30 to 0.
            const float product = static_cast<float>(repeat) * phonemes[curRow][column::duration];
            int32_t units = roundToInt32(product);
            if (units < 1) units = 1;
            invTotal = 1.0f / static_cast<float>(int64_t{units} * unitFrames);
            remaining = units - 1;
            stepsStarted += 1;
        }
    }

    // Transition: p is the fraction of the step still to come.
    countdown -= 1;
    float p = static_cast<float>(int64_t{remaining} * unitFrames + countdown) * invTotal;
    // A speed change inside a step can push p past 1; the glide must not overshoot its rows.
    if (p > 1.0f) p = 1.0f;
    const float prevRank = phonemes[prevRow][column::rank];
    const float curRank = phonemes[curRow][column::rank];
    const float gap = prevRank - curRank;
    // Ranks more than 8 apart switch to the new row at once instead of gliding.
    const int32_t other = (gap > 8.0f || gap < -8.0f) ? curRow : prevRow;
    // A glide from a row to itself does not depend on the fraction (each value is v + 0 t).
    const uint32_t fractionBits = other == curRow ? 0u : floatBits(p);
    // Floats are compared by their bits, so only exactly equal inputs skip the build.
    if (targetBuilt && builtCurRow == curRow && builtOtherRow == other && builtFractionBits == fractionBits &&
        builtScaleBits == floatBits(formantScale))
        return;
    targetBuilt = 1;
    builtCurRow = curRow;
    builtOtherRow = other;
    builtFractionBits = fractionBits;
    builtScaleBits = floatBits(formantScale);
    // The ratio of ranks bends the glide: at p = 0.5, ranks 10 to 5 leave t = 0.25 of the old row,
    // ranks 5 to 10 about 0.71.
    const float t = p > 0.0f ? powerOf(p, prevRank / curRank) : 0.0f;
    buildFrame(target, curRow, other, t);
}

void State::render(float* channelBuffer, int32_t frames) {
    if (frames <= 0) return;
    float* cur = current.value;
    float* inc = increment.value;
    const float invFrames = 1.0f / static_cast<float>(frames);
    // Taken from where current really is, so rounding left by one block does not add up over the
    // next.
    for (int32_t i = 0; i < frameValueCount; ++i) inc[i] = (target.value[i] - cur[i]) * invFrames;

    // The loop works on local copies, so each one has to be written back after it.
    ResonatorState res[resonatorCount];
    for (int32_t k = 0; k < resonatorCount; ++k) res[k] = resonator[k];
    ResonatorState emph = emphasisState;
    const float e0 = emphasis[0], e1 = emphasis[1], e2 = emphasis[2];
    NoiseGenerator noiseState = noise;
    float previous = prevSource;
    float low1 = lp1, low2 = lp2;

    auto run = [&](int32_t k, float x) {
        const float* c = cur + 3 * k;
        const float y = c[0] * x + c[1] * res[k].y1 + c[2] * res[k].y2;
        res[k].y2 = res[k].y1;
        res[k].y1 = y;
        return y;
    };

    for (int32_t s = 0; s < frames; ++s) {
        for (int32_t i = 0; i < frameValueCount; ++i) cur[i] += inc[i];
        const float in = channelBuffer[2 * s];
        // Only the left sample is read; the result replaces both sides. The two noise calls per
        // sample take successive values, so their order matters.
        const float e = noiseState.next() * cur[gainAspiration] + in * cur[gainVoice];
        float acc = run(0, e) + run(1, e);
        // The second branch sees the differentiated source.
        const float x = noiseState.next() * cur[gainFrication] + e - previous;
        previous = e;
        // Subtracting in turn gives neighbouring resonators opposite signs: y ends as bypass + r0
        // + r1 - r2 + r3 - r4 + r5 - r6.
        for (int32_t k = 2; k < resonatorCount; ++k) acc = run(k, x) - acc;
        const float y = x * cur[gainBypass] - acc;
        // Two high-pass stages, each subtracting a slow average, remove any constant offset.
        const float h1 = y - low1;
        low1 = low1 + 0.012f * h1;
        const float h2 = h1 - low2;
        low2 = low2 + 0.012f * h2;
        const float emphasised = e0 * h2 + e1 * emph.y1 + e2 * emph.y2;
        emph.y2 = emph.y1;
        emph.y1 = emphasised;
        const float out = emphasised - h2;
        channelBuffer[2 * s] = out;
        channelBuffer[2 * s + 1] = out;
    }

    for (int32_t k = 0; k < resonatorCount; ++k) resonator[k] = res[k];
    emphasisState = emph;
    noise = noiseState;
    prevSource = previous;
    lp1 = low1;
    lp2 = low2;
}

} // namespace SpeechSynth
