// The names the LV2 plugin, its bundle data and its hosts share.
#pragma once

#define CANTO_LV2_URI "urn:canto:lv2"
// The bank file property (patch:writable, an atom:Path) and the state key of the bank's text.
#define CANTO_LV2_BANK_URI CANTO_LV2_URI "#bank"
#define CANTO_LV2_BANK_TEXT_URI CANTO_LV2_URI "#bankText"

// Port indices: the atom input (MIDI, patch messages), the atom output (patch messages), the
// two audio outputs, then one control port per master-effect byte in globals-block order.
#define CANTO_LV2_CONTROL_PORT 0
#define CANTO_LV2_NOTIFY_PORT 1
#define CANTO_LV2_LEFT_PORT 2
#define CANTO_LV2_RIGHT_PORT 3
#define CANTO_LV2_FIRST_GLOBAL_PORT 4
// A master-effect port at this value leaves the byte as the bank has it.
#define CANTO_LV2_FROM_BANK (-1)
