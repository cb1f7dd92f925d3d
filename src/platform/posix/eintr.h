// Retrying a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace fontpulse::platform {

// Calls `call` until it fails with something other than EINTR, and returns its last result.
template <typename Call>
auto retryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace fontpulse::platform
