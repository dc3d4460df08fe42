// The parameter build shared by voices and channels: program bytes plus modulation entries.
#include "synth/sound_program.h"

#include <bit>

#include "synth/modules/dsp.h"

float clampParameter(float value) {
    if (floatBits(value) & 0x80000000u) return 0.0f;
    if (value > 128.0f) return 128.0f;
    return value;
}

// source * (amount - 64) / 64; the division by a power of two is exact, so this equals
// source * ((amount - 64) / 64) bit for bit.
static inline float contribution(float source, uint8_t amount) {
    // Source 128 with amount 96 adds 64; with amount 0 it subtracts 128.
    return source * float(int32_t(amount) - 64) / 64.0f;
}

void buildVoiceParams(SoundProgram program, const float* sources, VoiceParams& params) {
    const uint8_t* bytes = program.voiceBytes();
    for (int i = 0; i < voiceParamCount; ++i) params.value[i] = float(bytes[i]);
    const ModulationEntry* entry = program.entries();
    for (int32_t e = 0, count = program.modCount(); e < count; ++e, ++entry) {
        if (entry->destination >= voiceParamCount) continue;
        int32_t source = entry->source < voiceSourceCount ? entry->source : voiceSourceCount - 1;
        float& target = params.value[entry->destination];
        // Clamping after every entry makes their order count: 100 with +64 and then -64 goes to
        // 128 and ends at 64, not 100.
        target = clampParameter(target + contribution(sources[source], entry->amount));
    }
}

uint64_t rebuildVoiceParams(SoundProgram program, const float* sources, VoiceParams& params) {
    const uint8_t* bytes = program.voiceBytes();
    // Left uninitialised: an element is read only once its bit in modulated is set.
    float value[voiceParamCount];
    uint64_t modulated = 0;   // bit d: value[d] holds destination d's sum so far
    const ModulationEntry* entry = program.entries();
    for (int32_t e = 0, count = program.modCount(); e < count; ++e, ++entry) {
        const int32_t d = entry->destination;
        if (d >= voiceParamCount) continue;
        const uint64_t bit = uint64_t(1) << d;
        // The first entry for a destination starts from the program byte, not from params, which
        // still holds the previous build's sum.
        const float target = modulated & bit ? value[d] : float(bytes[d]);
        modulated |= bit;
        int32_t source = entry->source < voiceSourceCount ? entry->source : voiceSourceCount - 1;
        value[d] = clampParameter(target + contribution(sources[source], entry->amount));
    }
    uint64_t changed = 0;
    // Visits the set bits from the lowest up; m &= m - 1 clears the one just handled.
    for (uint64_t m = modulated; m != 0; m &= m - 1) {
        const int d = std::countr_zero(m);
        // Comparing bits matches the memcmp in sameParams, so both agree on what counts as
        // unchanged.
        if (floatBits(value[d]) == floatBits(params.value[d])) continue;
        changed |= uint64_t(1) << d;
        params.value[d] = value[d];
    }
    return changed;
}

void buildChannelParams(SoundProgram program, const uint8_t* controllers, ChannelParams& params) {
    const uint8_t* bytes = program.channelBytes();
    for (int i = 0; i < channelParamCount; ++i) params.value[i] = float(bytes[i]);
    const ModulationEntry* entry = program.entries();
    for (int32_t e = 0, count = program.modCount(); e < count; ++e, ++entry) {
        // Destination 59 becomes index 0 and 83 becomes 24; voice destinations turn negative and
        // are skipped.
        int32_t index = int32_t(entry->destination) - voiceParamCount;
        if (index < 0 || index >= channelParamCount) continue;
        // This must come before the read below: source 0 would index controllers at -1, and 1..7
        // map to 0..6. Unlike in the voice build, higher sources are dropped instead of reading
        // the last entry.
        if (entry->source == msVelocity || entry->source >= channelSourceCount) continue;
        float source = float(controllers[entry->source - 1]);
        float& target = params.value[index];
        target = clampParameter(target + contribution(source, entry->amount));
    }
}
