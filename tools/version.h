// Version of the tools, from the build.
#pragma once

const char* cantoVersion();
