// stat(2) of a path, retried when a signal interrupts it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/posix/eintr.h"

namespace fontpulse::platform {

// 0 with `status` filled in, else the errno of stat(2) on `path`.
inline int statError(const std::string& path, struct stat& status) {
  return retryOnEintr([&] { return ::stat(path.c_str(), &status); }) == 0 ? 0 : errno;
}

// The same with lstat(2): a symbolic link at `path` is not followed.
inline int linkStatError(const std::string& path, struct stat& status) {
  return retryOnEintr([&] { return ::lstat(path.c_str(), &status); }) == 0 ? 0 : errno;
}

// The same, for `path` taken from the directory `dirFd`, with the flags of fstatat(2).
inline int statErrorAt(int dirFd, const std::string& path, struct stat& status, int flags = 0) {
  return retryOnEintr([&] { return ::fstatat(dirFd, path.c_str(), &status, flags); }) == 0 ? 0
                                                                                           : errno;
}

// What stat(2) says of `path`; nothing when it cannot be stat'ed.
inline std::optional<struct stat> statusOf(const std::string& path) {
  struct stat status {};
  if (statError(path, status) != 0) return std::nullopt;
  return status;
}

}  // namespace fontpulse::platform
