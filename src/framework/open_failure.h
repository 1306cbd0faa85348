#pragma once
// What a message about an input that cannot be opened adds after the path it names.
#include <string>

// "\n  " + the path as it is resolved from the working folder, and what stands there
// ("no such file", "a folder, not a file", ...) when that tells why.
std::string OpenFailureText(const std::string& path);
