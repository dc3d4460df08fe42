// Static storage of the synthesizer: zeroed at load, cleared again by SynthEngine::init.
#include "synth/engine_state.h"

SynthState synthState;
FrameBuffers frameBuffers;
DelayLines delayLines;
RenderJob renderJob;
uint32_t muteMask;
SpeechObserver speechObserver;
