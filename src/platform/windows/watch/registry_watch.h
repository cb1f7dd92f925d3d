// The registry half of the font watch: a change notification on the Fonts key of each root.
#pragma once

#include <functional>

namespace fontpulse::platform {

// From now on, calls `changed` from the main loop whenever a value of the Fonts key under
// HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER is added, removed or set, and when the key itself is
// deleted or made. A key that does not exist yet is watched through its nearest existing
// ancestor, and from itself once it appears, however often it is deleted and made again. A root
// whose notification cannot be had is left out; the poll still sees what it names.
void startRegistryWatch(std::function<void()> changed);

}  // namespace fontpulse::platform
