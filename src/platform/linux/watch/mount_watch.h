// The mount table, watched for mounts and unmounts: a file system mounted over a font directory
// (or over a directory above one) replaces everything that was watched there.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fontpulse::platform {

// From now on, calls `changed` from the main loop with the mount points that appeared or went
// each time this process's mount table changes. Without /proc, or without a descriptor for it,
// nothing is watched until retryMountWatch finds it.
void startMountWatch(std::function<void(const std::vector<std::string>&)> changed);

// Opens the mount table again when it could not be opened before; mounts made meanwhile are not
// reported.
void retryMountWatch();

// The mount points that a mountinfo text names, unescaped, sorted, without duplicates.
std::vector<std::string> mountPointsOf(const std::string& mountinfo);

}  // namespace fontpulse::platform
