// Which playback device the Linux layer opens, for a player whose user picks one by name.
#pragma once
#include <string>
#include <vector>

// The names of the playback devices there are now, as the sound system calls them. False, with
// the reason in error, when the layer cannot start.
bool soundDeviceNames(std::vector<std::string>& names, std::string& error);

// The device the next open of the output plays on, by one of those names ("" = the default).
// Reopening after the device was removed looks for the same name again.
void chooseSoundDevice(const std::string& name);
