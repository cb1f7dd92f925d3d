// Which file systems a path passes through, told from the mount table and from the directories
// of local file systems alone, so that nothing on a file system that may stop answering (FUSE, a
// network mount) is ever touched on the main loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace fontpulse::platform {

// One line of /proc/self/mountinfo: where a file system is mounted, and its type.
struct Mount {
  std::string point;
  std::string type;
};

// The mounts that a mountinfo text lists, in its order (a later mount at the same point is on
// top), mount points unescaped.
std::vector<Mount> mountsOf(const std::string& mountinfo);

// The mount table as last read, for the checks below; the mount watch keeps it current. Before
// it is ever read, or when it cannot be, every path counts as local: nothing is known to be
// otherwise.
void rememberMounts(std::vector<Mount> mounts);

// Moves each time the mount points of file systems that are not local change.
std::uint64_t foreignMountsGeneration();

// Whether inotify reports every change of what lies on a file system of type `type`: those whose
// every change is made through this kernel (local disks, memory) and those that cannot change at
// all while mounted. Not FUSE, whose server may change what it serves behind the kernel's back and
// may stop answering, nor network or cluster file systems, whose other clients' changes inotify
// never hears of.
bool inotifySeesEveryChangeOn(const std::string& type);

// What the walks below found at each component they looked at: whether it could be looked at,
// and, for a symbolic link, its target as readlink(2) gave it (nothing when it could not).
struct ComponentLook {
  bool found = false;
  bool link = false;
  std::optional<std::string> target;
};
// The looks of one pass over many paths, which share their ancestors: each is looked at once.
using ComponentLooks = std::unordered_map<std::string, ComponentLook>;

// Whether `path` (absolute) and every symbolic link on its way lead only through such file
// systems, or through the kernel's own (/proc, /sys, /dev), which answer from memory. Each
// component is looked at (lstat, readlink) only once the mount table has shown that it lies on
// one, so a path that enters any other file system is never walked into it. With `looks`, a
// component found there is not looked at again, and one looked at is added.
bool reachesOnlyLocalFileSystems(const std::string& path, ComponentLooks* looks = nullptr);

// The same walk, giving where it ends: `path` with every symbolic link on the way replaced by its
// target and "." and ".." taken away (from the first missing component on, as it is written);
// nothing when it enters a file system that is not local.
std::optional<std::string> localPathOf(const std::string& path, ComponentLooks* looks = nullptr);

// Whether `path`, by its text alone, lies on a file system that is not local: for an entry of a
// local directory, whether it is the mount point of one, where a look at it would ask that file
// system.
bool isOnForeignMount(const std::string& path);

// Whether the file system that `path`, by its text, lies on is one of which inotify reports every
// change.
bool inotifySeesEveryChangeAt(const std::string& path);

}  // namespace fontpulse::platform
