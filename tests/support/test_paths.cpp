// Where the tests find the sources and the build.
#include "tests/support/test_paths.h"

std::string sourcePath(const std::string& relative) { return std::string(CANTO_SOURCE_DIR) + "/" + relative; }
std::string binaryPath(const std::string& relative) { return std::string(CANTO_BINARY_DIR) + "/" + relative; }
