// The inotify watch on every place that fontconfig reads, kept up to date as they change.
#pragma once

#include <functional>

namespace fontpulse::platform {

// Watches what each catalogue load read, from the first answer on, and calls `changed` from the
// main loop after every read of events of which at least one counts. Places that cannot be
// watched (no inotify instance, no watches left) are left out without a word: the poll covers
// them.
void startFontWatch(std::function<void()> changed);

}  // namespace fontpulse::platform
