// The kinds of the mounted file systems, and the walk of a path that stops where they change.
#include "system/file_system_kinds.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <deque>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/posix/eintr.h"
#include "system/paths.h"

namespace fontpulse::platform {
namespace {

// inotify(7): events are reported only for what a program does through the file system interface
// of this kernel, so changes made by another machine on a network file system are never
// reported, and polling is the fallback. The same holds for FUSE, where the server answers for the
// files. These file systems change only through this kernel (or, read-only images, not at all).
// overlay counts as local: what is changed through it is reported on its own inodes, and its
// layers may not be changed beneath it while it is mounted.
constexpr std::array<std::string_view, 21> kLocalTypes = {
    "btrfs",   "erofs",   "exfat",    "ext2",     "ext3",  "ext4",   "f2fs",
    "hfs",     "hfsplus", "iso9660",  "jfs",      "msdos", "nilfs2", "ntfs3",
    "overlay", "ramfs",   "reiserfs", "squashfs", "tmpfs", "vfat",   "xfs"};

// The kernel's own file systems answer from memory, so a look at them never waits, but inotify(7)
// says that changes there (/proc, /sys, /dev/pts) are not reported: they may be touched, and are
// never vouched for.
constexpr std::array<std::string_view, 6> kKernelTypes = {"devpts", "devtmpfs", "mqueue",
                                                          "proc",   "sysfs",    "cgroup2"};

// Longest a chain of symbolic links is followed, as the kernel does.
constexpr int kMostLinks = 40;

std::vector<Mount>& mounts() {
  static std::vector<Mount> table;
  return table;
}

// The kernel escapes space, tab, newline and backslash in a mount point as \ and three octal
// digits.
std::string unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<long>(i) + 1,
                    field.begin() + static_cast<long>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The type of the file system that `path` lies on: the mount at the longest point at or above it,
// the last listed of those at one point. Empty without a table.
const std::string* typeAt(const std::string& path) {
  const Mount* found = nullptr;
  for (const Mount& mount : mounts()) {
    if (isAtOrBelow(path, mount.point) &&
        (found == nullptr || mount.point.size() >= found->point.size()))
      found = &mount;
  }
  return found ? &found->type : nullptr;
}

bool isKernelType(const std::string& type) {
  return std::find(kKernelTypes.begin(), kKernelTypes.end(), type) != kKernelTypes.end();
}

bool isLocalAt(const std::string& path) {
  const std::string* type = typeAt(path);
  return type == nullptr || inotifySeesEveryChangeOn(*type) || isKernelType(*type);
}

ComponentLook lookAt(const std::string& path) {
  ComponentLook look;
  struct stat status {};
  if (retryOnEintr([&] { return ::lstat(path.c_str(), &status); }) != 0) return look;
  look.found = true;
  look.link = S_ISLNK(status.st_mode);
  if (!look.link) return look;
  char target[PATH_MAX];
  const ssize_t length =
      retryOnEintr([&] { return ::readlink(path.c_str(), target, sizeof target); });
  if (length > 0 && static_cast<std::size_t>(length) < sizeof target)
    look.target.emplace(target, static_cast<std::size_t>(length));
  return look;
}

const ComponentLook& lookedAt(const std::string& path, ComponentLooks& looks) {
  const auto found = looks.find(path);
  if (found != looks.end()) return found->second;
  return looks.emplace(path, lookAt(path)).first->second;
}

std::deque<std::string> componentsOf(std::string_view path) {
  std::deque<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::vector<Mount> mountsOf(const std::string& mountinfo) {
  std::vector<Mount> table;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    // mount ID, parent ID, major:minor, root, mount point, options, optional fields up to "-",
    // then the type.
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (field == "-" && fields >> type) table.push_back({unescaped(point), type});
  }
  return table;
}

std::uint64_t& generation() {
  static std::uint64_t count = 0;
  return count;
}

std::vector<std::string> foreignPointsOf(const std::vector<Mount>& table) {
  std::vector<std::string> points;
  for (const Mount& mount : table) {
    if (!inotifySeesEveryChangeOn(mount.type) && !isKernelType(mount.type))
      points.push_back(mount.point);
  }
  std::sort(points.begin(), points.end());
  return points;
}

void rememberMounts(std::vector<Mount> table) {
  if (foreignPointsOf(table) != foreignPointsOf(mounts())) ++generation();
  mounts() = std::move(table);
}

std::uint64_t foreignMountsGeneration() { return generation(); }

bool inotifySeesEveryChangeOn(const std::string& type) {
  return std::find(kLocalTypes.begin(), kLocalTypes.end(), type) != kLocalTypes.end();
}

std::optional<std::string> localPathOf(const std::string& path, ComponentLooks* looks) {
  ComponentLooks ownLooks;
  ComponentLooks& looked = looks != nullptr ? *looks : ownLooks;
  std::deque<std::string> left = componentsOf(path);
  std::string reached(1, '/');
  if (!isLocalAt(reached)) return std::nullopt;
  // A component that is missing or cannot be looked at ends the walk: nothing lies beyond it now,
  // and the rest is taken as it is written.
  const auto withTheRest = [&](std::string from) {
    for (const std::string& part : left) from = childOf(from, part);
    return from;
  };
  for (int links = 0; !left.empty();) {
    const std::string part = std::move(left.front());
    left.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      std::string parent = parentOf(reached);
      if (parent.empty()) parent.assign(1, '/');
      reached = std::move(parent);
      continue;
    }
    std::string next = childOf(reached, part);
    if (!isLocalAt(next)) return std::nullopt;
    const ComponentLook& look = lookedAt(next, looked);
    if (!look.found) return withTheRest(std::move(next));
    if (!look.link) {
      reached = std::move(next);
      continue;
    }
    if (++links > kMostLinks || !look.target) return withTheRest(std::move(next));
    const std::string& text = *look.target;
    std::deque<std::string> parts = componentsOf(text);
    left.insert(left.begin(), parts.begin(), parts.end());
    if (text.front() == '/') {
      reached.assign(1, '/');
      if (!isLocalAt(reached)) return std::nullopt;
    }
  }
  return reached;
}

bool reachesOnlyLocalFileSystems(const std::string& path, ComponentLooks* looks) {
  return localPathOf(path, looks).has_value();
}

bool isOnForeignMount(const std::string& path) { return !isLocalAt(path); }

bool inotifySeesEveryChangeAt(const std::string& path) {
  const std::string* type = typeAt(path);
  return type == nullptr || inotifySeesEveryChangeOn(*type);
}

}  // namespace fontpulse::platform
