// Layout of the song's sound definitions: the PatchMap, a SoundProgram with its modulation
// entries, and the 22-byte GlobalsBlock. All are read where they lie, never copied or changed.
#pragma once
#include <cstdint>
#include <cstring>

constexpr int voiceParamCount = 59;     // program bytes 0..58
constexpr int channelParamCount = 25;   // program bytes 59..83
constexpr int programMaxPolyByte = 84;   // byte of maxPoly in a program
constexpr int programModCountByte = 85;  // byte of the modulation entry count
constexpr int programFixedBytes = 86;    // parameters, maxPoly, modCount
constexpr int modulationEntryBytes = 3;  // source, amount, destination
constexpr int globalsBlockBytes = 22;

// Voice parameter indices (also the modulation destination numbers 0..58).
enum VoiceParam : int32_t {
    vpPanning = 0, vpTranspose = 1,
    vpOsc1 = 2, vpOsc2 = 8, vpOsc3 = 14,            // mode, ringMod, transpose, detune, color, volume
    vpFilter1 = 20, vpFilter2 = 23,                 // mode, cutoff, resonance
    vpFilterRouting = 26, vpFilterBalance = 27,
    vpDistortion = 28,                              // mode, inputGain, param1, param2
    vpEnv1 = 32, vpEnv2 = 38,                       // attack, decay, sustain, sustainTime, release, amplify
    vpLfo1 = 44, vpLfo2 = 51,                       // mode, keySync, envMode, rate, phase, polarity, amplify
    vpKeySync = 58,
};

// Channel parameter indices (modulation destination = index + 59).
enum ChannelParam : int32_t {
    cpChannelVolume = 0, cpAux1Send = 1, cpAux2Send = 2, cpFxOrder = 3, cpBoost = 4,
    cpDistortion = 5,    // mode, inputGain, param1, param2
    cpChorus = 9,        // amount, feedback, delayLeft, delayRight, modRate, modDepth, modPhase
    cpCompressor = 16,   // mode, stereoLink, autoGain, lookahead, threshold, ratio, attack, release, outGain
};

// GlobalsBlock byte indices.
enum GlobalParam : int32_t {
    gpReverb = 0,           // time, highCut, lowCut, volume
    gpDelay = 4,            // amount, feedback, delayLeft, delayRight, modRate, modDepth, modPhase
    gpMasterLowCut = 11, gpMasterHighCut = 12,
    gpCompressor = 13,      // the nine compressor fields
};

// Modulation sources: 0 velocity, 1..7 controllers, 8/9 envelopes, 10/11 LFOs, 12+ note.
enum ModSource : int32_t {
    msVelocity = 0, msController1 = 1, msController7 = 7,
    msEnvelope1 = 8, msEnvelope2 = 9, msLfo1 = 10, msLfo2 = 11, msNote = 12,
};

struct ModulationEntry {
    uint8_t source;
    uint8_t amount;        // 64 = none; contribution = source * (amount - 64) / 64
    uint8_t destination;   // 0..58 voice, 59..83 channel, 84.. ignored
};
static_assert(sizeof(ModulationEntry) == modulationEntryBytes);

// A program inside the PatchMap: 86 fixed bytes, then modCount entries.
struct SoundProgram {
    const uint8_t* bytes;

    int32_t maxPoly() const { return bytes[programMaxPolyByte]; }
    int32_t modCount() const { return bytes[programModCountByte]; }
    const ModulationEntry* entries() const {
        return reinterpret_cast<const ModulationEntry*>(bytes + programFixedBytes);
    }
    const uint8_t* voiceBytes() const { return bytes; }
    const uint8_t* channelBytes() const { return bytes + voiceParamCount; }
};

// The PatchMap starts with one little-endian u32 offset per program number.
inline SoundProgram findProgram(const uint8_t* patchMap, int32_t program) {
    const uint8_t* p = patchMap + 4 * program;
    uint32_t offset = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return SoundProgram{patchMap + offset};
}

// Per-frame parameter arrays, 0..128 once modulated (unmodulated ones keep their byte value).
struct VoiceParams { float value[voiceParamCount]; };
struct ChannelParams { float value[channelParamCount]; };

// True when last is given and holds the same bits as values at count parameters from offset:
// a module whose parameters are those keeps the settings it has.
template <typename Params>
inline bool sameParams(const float* values, const Params* last, int offset, int count) {
    return last && std::memcmp(values + offset, last->value + offset, sizeof(float) * size_t(count)) == 0;
}

// One channel's selection: the program number and controllers 1..7 (controller[0] is number 1).
struct ChannelControls {
    uint8_t program;         // 0..127
    uint8_t controller[7];   // full data bytes as received
};
static_assert(sizeof(ChannelControls) == 8);

// Modulation source values of a voice, indexed by source number: velocity, controllers
// 1..7, envelope 1, envelope 2, LFO 1, LFO 2, note (2 * (note - 48)); every source from 12
// on reads the last entry.
constexpr int voiceSourceCount = 13;
// A channel has only the controllers (1..7). Entries with source 0 (velocity: a channel holds
// many voices, so there is no single one) and 8 and above are skipped without clamping.
constexpr int channelSourceCount = 8;

// The clamp after every modulation entry: sign bit set (negative or -0) gives +0,
// anything above 128 gives 128.
float clampParameter(float value);

// Parameter build: the program's fixed bytes as floats, then its modulation entries in
// stored order, each added and clamped.
void buildVoiceParams(SoundProgram program, const float* sources, VoiceParams& params);
// The same build where params already holds one from this program (any sources): only the
// parameters that some entry modulates are built again, the others keep their byte value.
// Returns the parameters whose bits changed, bit i for parameter i.
uint64_t rebuildVoiceParams(SoundProgram program, const float* sources, VoiceParams& params);
void buildChannelParams(SoundProgram program, const uint8_t* controllers, ChannelParams& params);
