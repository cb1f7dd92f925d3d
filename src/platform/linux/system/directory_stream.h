// Reading a directory's entries through a stream that is closed exactly once.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/posix/eintr.h"

namespace fontpulse::platform {

struct DirectoryCloser {
  // A directory only read: closing it cannot lose anything.
  void operator()(DIR* dir) const { (void)::closedir(dir); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

// `dir` opened to read its entries, without blocking on what it is; nothing when it cannot be.
inline DirectoryStream openedDirectory(const std::string& dir) {
  const int fd = retryOnEintr(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return {};
  DirectoryStream stream{::fdopendir(fd)};
  // Opened only to be read, and nothing was: closing it cannot lose anything.
  if (!stream) (void)::close(fd);
  return stream;
}

}  // namespace fontpulse::platform
