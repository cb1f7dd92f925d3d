// The clocks: the wall clock, and the steady clock that the loop and the shared policy time their
// waits by.
#include <time.h>

#include "platform/platform.h"
#include "platform/policy/backend_supplies.h"
#include "system/time_values.h"

namespace fontpulse::platform {

std::chrono::system_clock::time_point currentTime() { return std::chrono::system_clock::now(); }

// std::chrono::steady_clock::now(), read from CLOCK_MONOTONIC (the same clock) directly: what the
// idle tick reads stays within the C library and the vDSO, without a call into the C++ runtime.
std::chrono::steady_clock::time_point steadyNow() {
  timespec now{};
  // CLOCK_MONOTONIC always exists and `now` is valid: the call cannot fail.
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(sinceEpoch(now)));
}

}  // namespace fontpulse::platform
