// The records of one synthesizer engine: the engine block that SynthEngine::init clears, and,
// outside it, the render bookkeeping, the frame buffers and the delay lines.
#pragma once
#include <cstdint>
#include <type_traits>

#include "synth/channel.h"
#include "synth/effects/compressor.h"
#include "synth/effects/master_cut.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/sound_program.h"
#include "synth/voice.h"

constexpr int32_t voiceCount = 32;
constexpr int32_t channelCount = 16;
constexpr int32_t speechChannel = 15;        // the sixteenth channel feeds the speech voice
constexpr int32_t maxFrameLength = 280;      // samples; the frame at 96,468 Hz
constexpr int32_t maxSampleRate = 96468;     // highest rate whose frame fits the buffers
constexpr int32_t chorusLineLength = 2048;   // floats per side
constexpr int32_t masterDelayLineLength = 32768;

// Everything SynthEngine::init clears, in this order.
struct SynthState {
    const uint8_t* patchMap;
    int32_t lastStatus;           // last status byte of the command streams, 0 = none
    uint32_t allocationCounter;   // incremented at every voice allocation
    int32_t sampleRate;           // Hz
    int32_t voiceChannel[voiceCount];   // owning channel 0..15, -1 = free
    uint32_t voiceStamp[voiceCount];    // allocationCounter when last allocated
    ChannelControls channelControls[channelCount];
    int32_t frameRemaining;       // samples of masterBuffer not yet handed out
    VoiceParams voiceParams[voiceCount];
    Voice voices[voiceCount];
    ChannelParams channelParams[channelCount];
    Channel channels[channelCount];
    float globalParams[globalsBlockBytes];
    Reverb masterReverb;
    ModDelay masterDelay;
    Compressor masterCompressor;
    MasterCut masterCut;
};
static_assert(std::is_trivially_copyable_v<SynthState>);

// One frame of each bus. voiceBuffer and filter2Buffer share one array: together they are the
// compressors' level scratch of one frame of stereo pairs, free while the strips run.
struct FrameBuffers {
    float voiceScratch[2 * maxFrameLength];   // voiceBuffer, then filter2Buffer
    float voiceSignal[voiceCount][maxFrameLength];    // each voice's mono signal
    float voiceFilter2[voiceCount][maxFrameLength];   // and its second filter's output
    float voiceGain[voiceCount][maxFrameLength];      // and the gain of each of its samples
    float noiseSignal[3 * voiceCount][maxFrameLength];   // each noise oscillator's signal
    float channelBuffers[channelCount][2 * maxFrameLength];   // each channel's, interleaved stereo
    float aux1Buffer[maxFrameLength];         // mono, reverb send
    float aux2Buffer[maxFrameLength];         // mono, delay send
    float masterBuffer[2 * maxFrameLength];   // interleaved stereo, the current frame

    float* voiceBuffer() { return voiceScratch; }                     // mono
    float* filter2Buffer() { return voiceScratch + maxFrameLength; }  // mono
    float* levelBuffer() { return voiceScratch; }                     // (left, right) level pairs
};

// Line storage of the channel choruses and the master delay, cleared by ModDelay::init.
struct DelayLines {
    float chorus[channelCount][2][chorusLineLength];
    float master[2][masterDelayLineLength];
};

// The render call's own bookkeeping; not part of the engine block.
struct RenderJob {
    int32_t remaining;      // samples still to deliver in this call
    float* output;          // next write position (interleaved, or left)
    float* secondOutput;    // next right write position, or nullptr
    int32_t add;            // non-zero: add into the split outputs
};

static_assert(std::is_trivially_copyable_v<FrameBuffers> && std::is_trivially_copyable_v<DelayLines> &&
              std::is_trivially_copyable_v<RenderJob>);

// Test hook: told of every call that command processing makes into the speech synthesizer,
// just before it is made. nullptr (the default) costs one test per call.
enum class SpeechCall : int32_t { noteOn, noteOff, controller };
using SpeechObserver = void (*)(SpeechCall call, int32_t number, int32_t value);
