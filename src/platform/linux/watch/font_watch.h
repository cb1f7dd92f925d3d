// The inotify watch on every place that fontconfig reads, kept up to date as they change.
#pragma once

#include <functional>

namespace fontpulse::platform {

// Watches what a configuration loaded now reads, and from then on calls `changed` from the main
// loop after every read of events of which at least one counts. Places that cannot be watched
// (no inotify instance, no watches left) are left out without a word: the poll covers them.
void startFontWatch(std::function<void()> changed);

// Brings the watch set up to date from a configuration loaded now. Watches that are still wanted
// are kept throughout and new ones are added before stale ones go, so no event falls in between.
void refreshFontWatch();

}  // namespace fontpulse::platform
