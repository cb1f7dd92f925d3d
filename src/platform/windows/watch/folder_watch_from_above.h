// A font folder that may be removed and made again, watched from the folder above it.
#pragma once

#include <functional>
#include <string>

namespace fontpulse::platform {

// From now on, calls `changed` from the main loop whenever a file in `folder` is added, removed,
// renamed or written, and when `folder` itself is made or removed. No handle is held on `folder`,
// which can therefore be removed and made again at any time; the changes come from the nearest
// folder above it that exists.
void watchFolderFromAbove(std::wstring folder, const std::function<void()>& changed);

}  // namespace fontpulse::platform
