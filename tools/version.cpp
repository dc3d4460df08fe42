// The version string shared by the tools.
#include "tools/version.h"

const char* cantoVersion() { return CANTO_VERSION; }
