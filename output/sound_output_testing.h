// Hooks for the output's tests: another device layer, and passes run by hand instead of by
// the output thread, so every pass is deterministic.
#pragma once
#include <cstdint>

#include "output/sound_device.h"

namespace SoundOutput::testing {

void setDeviceFactory(SoundDeviceFactory factory);   // null: the platform's device
void setThreadEnabled(bool enabled);                 // false: open starts no output thread
void runPass();                                      // one pass of the output thread's loop

uint32_t writePosition();      // bytes into the ring
int32_t bytesRendered();
const float* floatScratch();   // the callback's output area, 16,384 stereo frames

} // namespace SoundOutput::testing
