/*
 * Probes the path again after an open has failed, so the text describes the file system at that
 * later moment.
 */
#include "framework/open_failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {
std::string WhatStandsThere(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, since the lstat below can overwrite errno.
    const int error = errno;
    struct stat link {};
    // lstat does not follow links: success here means the link itself exists though its target
    // cannot be reached.
    if (::lstat(path.c_str(), &link) == 0)
      return "a link that leads to no file (" + std::string(std::strerror(error)) + ")";
    if (error != ENOENT) return std::strerror(error);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // A bare name has an empty parent, which must not be reported as a missing folder.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) return "no such folder: " + folder.string();
    return "no such file";
  }
  if (S_ISDIR(st.st_mode)) return "a folder, not a file";
  if (!S_ISREG(st.st_mode)) return "not a regular file (a FIFO, a device or a socket)";
  if (::access(path.c_str(), R_OK) != 0) return "not readable (" + std::string(std::strerror(errno)) + ")";
  // Empty means no cause was found; the caller then gives the path alone.
  return "";
}
}  // namespace

std::string OpenFailureText(const std::string& path) {
  std::string resolved = path;
  std::string text = "\n  ";
  if (!path.empty() && path[0] != '/') {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) {
      // Folded as text only: "../c.txt" from /a/b becomes /a/c.txt.
      resolved = (cwd / path).lexically_normal().string();
      text += "from the working folder " + cwd.string() + ": ";
    }
  }
  text += resolved;
  const std::string what = WhatStandsThere(resolved);
  if (!what.empty()) text += ": " + what;
  return text;
}
