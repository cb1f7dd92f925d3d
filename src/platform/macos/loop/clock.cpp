// The wall clock, and the steady clock that the shared policy's deadlines are points on.
#include "platform/platform.h"
#include "platform/policy/backend_supplies.h"

namespace fontpulse::platform {

std::chrono::system_clock::time_point currentTime() { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }

}  // namespace fontpulse::platform
