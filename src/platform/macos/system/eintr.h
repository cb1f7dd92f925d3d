// Retrying a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace fontpulse::platform {

// Calls `call` again for as long as it fails with EINTR, and returns its first other result.
template <typename Call>
auto retryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace fontpulse::platform
