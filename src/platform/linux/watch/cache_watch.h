// The cache directories that the last load named, watched by an inotify instance of their own for
// what stat(2) of them could show: an entry made, removed or renamed there, the directory's
// attributes changed, the directory moved or removed, a file system mounted over it. Whatever it
// hears, the catalogue looks at them again at its next check; while it hears nothing, the idle
// poll need not look.
#pragma once

#include <string>
#include <vector>

namespace fontpulse::platform {

// Opens the instance (without one, the cache directories are stat'ed at every check) and watches
// the cache directories of every answer from now on.
void startCacheWatch();

// Told of the mount points that appeared or went: one at or above a watched cache directory
// replaces what the watch is on.
void cacheMountsChanged(const std::vector<std::string>& points);

}  // namespace fontpulse::platform
