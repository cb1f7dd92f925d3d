// Writing a whole buffer to a descriptor, however the system splits the write.
#include "platform/posix/whole_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/eintr.h"

namespace fontpulse::platform {

WholeWrite writeWhole(int fd, std::string_view bytes) {
  WholeWrite result;
  while (!bytes.empty()) {
    const ssize_t n = retryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) {
      if (errno == EAGAIN) {
        pollfd writable{fd, POLLOUT, 0};
        if (retryOnEintr([&] { return ::poll(&writable, 1, -1); }) >= 0) continue;
      }
      result.error = errno;
      return result;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace fontpulse::platform
