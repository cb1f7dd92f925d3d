// The folder half of the font watch: a change notification on each font folder.
#pragma once

#include <functional>

namespace fontpulse::platform {

// From now on, calls `changed` from the main loop whenever a file in the system or the per-user
// font folder is added, removed, renamed or written, and when the per-user folder itself is made
// or removed. A folder that does not exist yet is watched through its nearest existing ancestor.
// No handle is held on the per-user folder, which users remove and make again.
void startFolderWatch(std::function<void()> changed);

}  // namespace fontpulse::platform
