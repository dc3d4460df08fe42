// Speech synthesizer: reads lyric texts as phoneme sequences and reshapes channel 16's
// sound through a formant filter bank.
#pragma once
#include <cstdint>
#include <type_traits>

namespace SpeechSynth {

constexpr int32_t lyricCount = 64;       // texts kept from the player's 256-entry table
constexpr int32_t tokenCount = 52;       // entries of the token table, 51 is the pause
constexpr int32_t pauseToken = 51;
constexpr int32_t pauseRow = 18;
constexpr int32_t phonemeRows = 69;
constexpr int32_t phonemeColumns = 19;
constexpr int32_t resonatorCount = 7;    // nasal, three formants, fixed 3.2, 4 and 6 kHz
constexpr int32_t frameValueCount = 25;  // 7 coefficient triples, then four path gains

// Columns of a phoneme row (frequencies and bandwidths in Hz, levels on the 2^((L-70)/6) scale).
namespace column {
enum : int32_t {
    f1, bw1, f2, bw2, f3, bw3, fN,
    levelVoice, levelAspiration, levelFrication, levelBypass,
    gain1, gain2, gain3, gain4, gainN, gain56,
    duration,   // speed units
    rank,       // transition rank: 2 vowels .. 31 pause
};
} // namespace column

// One token: a name of up to 3 characters and up to 4 phoneme rows (-1 = no step).
struct Token {
    char name[4];
    int8_t rows[4];
};
extern const Token tokenTable[tokenCount];

// Two-pole resonator: y = k0 x + k1 y1 + k2 y2. The coefficients live in a ParameterFrame.
struct ResonatorState {
    float y1, y2;
};

// The 25 values the voice glides over: k0, k1, k2 of resonators 0..6, then the path gains.
struct ParameterFrame {
    float value[frameValueCount];
};
enum FrameGain : int32_t { gainVoice = 21, gainAspiration, gainFrication, gainBypass };

float levelToGain(float level);   // 2^((level - 70) / 6): 70 is unity

// Noise source of the formant voice: an LCG read as a float in [2, 4), then a one-pole filter.
struct NoiseGenerator {
    uint32_t seed;
    float state;
    float next();   // one value, about -0.5 .. 0.5
};

// The speech synthesizer of one engine: everything it keeps, and its operations. A plain
// record; init prepares it (after setSampleRate), and only its engine's thread touches it.
struct State {
    // Control side.
    const char* lyrics[lyricCount];   // never null: empty entries point at an empty text
    const char* textStart;            // the selected text
    const char* textPos;              // read position in it
    int32_t speed;                    // control frames per duration unit (3 after init)
    float formantScale;               // multiplies every resonance frequency
    int32_t repeat;                   // repeat count of the current token, >= 1
    int32_t token;                    // 0..51
    int32_t step;                     // index into the token's rows; 4 or more: finished
    int32_t curRow, prevRow;          // phoneme rows of the current and previous step
    int32_t remaining;                // duration units left after the current one
    int32_t countdown;                // control frames left in the current unit
    float invTotal;                   // 1 / (units * speed)
    int32_t waitNoteOn, waitNoteOff;  // flags: the text waits for that note event
    ParameterFrame target;            // where the voice glides to during the next frame
    uint32_t stepsStarted;            // counts step starts since reset, for tests and tools
    // What target was last built from (the rows it glides between, the glide fraction,
    // the formant scale), valid when targetBuilt is 1: the same inputs build the same
    // target, so a pause or a held phoneme does not build it again every frame.
    int32_t targetBuilt;
    int32_t builtCurRow, builtOtherRow;
    uint32_t builtFractionBits, builtScaleBits;

    // Sound side.
    ParameterFrame current;
    ParameterFrame increment;         // per sample, recomputed by every render
    ResonatorState resonator[resonatorCount];
    float prevSource;                 // previous sample of the source, for differentiating
    NoiseGenerator noise;
    float lp1, lp2;                   // one-pole low-pass states of the two high-pass stages
    float emphasis[3];                // fixed 12 kHz resonator coefficients
    ResonatorState emphasisState;
    uint32_t sampleRate;
    float omega;                      // 2 pi / rate
    float kappa;                      // -pi / rate

    float phonemes[phonemeRows][phonemeColumns];   // decoded at every init

    void setSampleRate(uint32_t rate);   // Hz
    void init();
    // 256 text positions (zero-terminated 8-bit strings, nullptr = empty); entries 0..63 are kept.
    void setLyricTable(const char* const* texts);
    void noteOn();
    void noteOff();
    void controller(int32_t number, int32_t value);   // 4: text (< 63) or speed; 5: formant scale
    void tick();                                      // once per control frame
    void render(float* channelBuffer, int32_t frames);   // interleaved stereo, in place

    // Coefficients k0, k1, k2 for frequency (Hz), bandwidth (Hz) and gain at 0 Hz (linear) at
    // the rate given to setSampleRate, written to out[0..2].
    void setResonator(float* out, float frequency, float bandwidth, float gain) const;

private:
    void decodePhonemes();
    void buildFrame(ParameterFrame& frame, int32_t row, int32_t otherRow, float t) const;
    void reset();
    void selectText(int32_t index);
    void readToken();
    int32_t framesPerUnit() const;
};
static_assert(std::is_trivially_copyable_v<State>);

} // namespace SpeechSynth
