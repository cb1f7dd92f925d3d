// The wall clock.
#include "platform/platform.h"

namespace fontpulse::platform {

std::chrono::system_clock::time_point currentTime() { return std::chrono::system_clock::now(); }

}  // namespace fontpulse::platform
