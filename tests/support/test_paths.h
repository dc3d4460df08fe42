// Where the tests find the sources and the build.
#pragma once
#include <string>

std::string sourcePath(const std::string& relative);
std::string binaryPath(const std::string& relative);
