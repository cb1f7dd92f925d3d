// The inotify watch on every place that fontconfig reads, kept up to date as they change.
#pragma once

#include <functional>

namespace fontpulse::platform {

// What events that count may have done to the places to watch.
enum class PlacesToWatch {
  kUnchanged,
  kMayHaveChanged,  // anything outside the font directories, a new directory, a mount
};

// Watches what each catalogue load read, from the first answer on, and calls `changed` from the
// main loop after every read of events of which at least one counts, telling it whether the
// places to watch may have changed with them, which only a load can tell in full. Places that
// cannot be watched (no inotify instance, no watches left) are left out without a word: the poll
// covers them.
void startFontWatch(std::function<void(PlacesToWatch)> changed);

// From now on the watch no longer wakes the loop for each event: its events queue in the kernel
// until readHeldFontEvents reads them, or until releaseFontEvents.
void holdFontEvents();

// The watch wakes the loop for each event again, at once for whatever queued while it was held.
void releaseFontEvents();

// Reads the events queued now, as a wake for them would, calling `changed` before it returns when
// one of them counts.
void readHeldFontEvents();

}  // namespace fontpulse::platform
