// Envelope generator: one state step per control frame, with same-tick continuations.
#include "synth/modules/envelope.h"

#include "synth/modules/dsp.h"

namespace {

// Levels are compared on their bit patterns; for the non-negative values that occur this
// orders like the float comparison, equality included.
constexpr uint32_t kFullBits = 0x43000000u;    // 128.0
constexpr uint32_t kSilentBits = 0x39000000u;  // 2^-13
constexpr float kFull = 128.0f;

} // namespace

void Envelope::init() { state = int32_t(EnvelopeState::off); }

void Envelope::set(const float* params, DspContext& dsp) {
    attackStep = dsp.pow2(7.0f - 0.09375f * params[0]);
    decayFactor = 1.0f - dsp.expRange11(1.0f - params[1] / 128.0f);
    sustainLevel = params[2];
    sustainFactor = dsp.pow2((params[3] - 64.0f) * 0.0019374999f);
    releaseFactor = 1.0f - dsp.expRange11(1.0f - params[4] / 128.0f);
    gain = params[5] / 128.0f;
}

void Envelope::tick(int32_t gate) {
    EnvelopeState s = EnvelopeState(state);
    float l = level;
    // A state change that continues at once falls through to the new state's step; the
    // order of the cases makes every continuation run forward, so one update per tick.
    if (s == EnvelopeState::off) {
        if (gate) s = EnvelopeState::attack;
        else l = 0.0f;
    } else if (s == EnvelopeState::release && gate) {
        s = EnvelopeState::attack;
    } else if (!gate && s != EnvelopeState::release) {
        s = EnvelopeState::release;   // from attack, decay or sustain
    }
    switch (s) {
    case EnvelopeState::attack:
        l = l + attackStep;
        if (floatBits(l) >= kFullBits) {
            l = kFull;
            s = EnvelopeState::decay;
        }
        break;
    case EnvelopeState::decay:
        l = l * decayFactor;
        if (floatBits(l) <= floatBits(sustainLevel)) {
            l = sustainLevel;
            s = EnvelopeState::sustain;
        }
        break;
    case EnvelopeState::sustain:
        l = l * sustainFactor;
        if (floatBits(l) <= kSilentBits) {
            l = 0.0f;
            s = EnvelopeState::off;
        } else if (floatBits(l) >= kFullBits) {
            l = kFull;
        }
        break;
    case EnvelopeState::release:
        l = l * releaseFactor;
        if (floatBits(l) <= kSilentBits) {
            l = 0.0f;
            s = EnvelopeState::off;
        }
        break;
    default: break;   // off without gate: level held at 0
    }
    state = int32_t(s);
    level = l;
    output = l * gain;
}
