#pragma once
// Opening input files without blocking on what is not a regular file.
#include <cstdio>
#include <string>

// Opens a file for reading only when it is a regular file: a FIFO, a device or a
// directory gives nullptr (errno EINVAL) without blocking on it.
std::FILE* OpenRegularFile(const std::string& path);
// Whether the path names a regular file (asked without opening it, so a FIFO never blocks).
bool IsRegularFile(const std::string& path);
