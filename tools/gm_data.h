// The built-in General MIDI sound set, embedded from data/ (written by data/make_gm_bank.py).
// Each array is followed by one zero byte.
#pragma once

extern const unsigned char gmBankText[];
extern const unsigned int gmBankTextSize;
extern const unsigned char gmDrumKitText[];
extern const unsigned int gmDrumKitTextSize;
extern const unsigned char gmDrumMapText[];
extern const unsigned int gmDrumMapTextSize;
