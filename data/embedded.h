// The files built into the program: the song image and the title and credits texts
// (Windows Latin-1). Each array is followed by one zero byte.
#pragma once

extern const unsigned char songImage[];
extern const unsigned int songImageSize;
extern const unsigned char titleText[];
extern const unsigned int titleTextSize;
extern const unsigned char creditsText[];
extern const unsigned int creditsTextSize;
