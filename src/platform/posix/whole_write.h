// Writing a whole buffer to a descriptor, however the system splits the write.
#pragma once

#include <cstddef>
#include <string_view>

namespace fontpulse::platform {

// How far a whole write went: `written` bytes went out, and `error` is the errno of the failure
// that stopped it, or 0 when every byte went out.
struct WholeWrite {
  std::size_t written = 0;
  int error = 0;
};

// Writes every byte of `bytes` to `fd`, continuing after a short write or a signal. A descriptor
// that is non-blocking (one inherited from a parent may be) is waited on until it has room again,
// so the bytes are never given up on for want of room, only for a failure.
WholeWrite writeWhole(int fd, std::string_view bytes);

}  // namespace fontpulse::platform
