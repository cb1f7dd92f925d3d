// Watching /proc/self/mountinfo, which signals a change of the mount table with EPOLLPRI.
#include "watch/mount_watch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "loop/main_loop.h"
#include "platform/posix/eintr.h"
#include "system/file_system_kinds.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {
namespace {

struct MountWatch {
  UniqueFd mountinfo;
  std::vector<std::string> points;
  std::function<void(const std::vector<std::string>&)> changed;
};

MountWatch& mountWatch() {
  static MountWatch instance;
  return instance;
}

// Nothing when the table cannot be read whole: a table read in part would look like every mount
// after the failure had gone.
std::optional<std::string> contentsOf(int fd) {
  std::string text;
  char buffer[16 * 1024];
  for (off_t offset = 0;;) {
    const ssize_t n = retryOnEintr([&] { return ::pread(fd, buffer, sizeof buffer, offset); });
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// A table that cannot be read now changes nothing: the next change of the table reads it again.
void mountsChanged(std::uint32_t) {
  MountWatch& m = mountWatch();
  const std::optional<std::string> table = contentsOf(m.mountinfo.get());
  if (!table) return;
  std::vector<std::string> points = mountPointsOf(*table);
  rememberMounts(mountsOf(*table));
  std::vector<std::string> difference;
  std::set_symmetric_difference(points.begin(), points.end(), m.points.begin(), m.points.end(),
                                std::back_inserter(difference));
  m.points = std::move(points);
  if (!difference.empty()) m.changed(difference);
}

// The table is read first, so that the mounts that were already there are not news.
void openMountTable(MountWatch& m) {
  m.mountinfo.reset(
      retryOnEintr([] { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }));
  if (!m.mountinfo) return;
  const std::optional<std::string> table = contentsOf(m.mountinfo.get());
  if (!table || watchDescriptor(m.mountinfo.get(), EPOLLPRI, mountsChanged) == 0) {
    m.mountinfo.reset();
    return;
  }
  m.points = mountPointsOf(*table);
  rememberMounts(mountsOf(*table));
}

}  // namespace

std::vector<std::string> mountPointsOf(const std::string& mountinfo) {
  std::vector<std::string> points;
  for (Mount& mount : mountsOf(mountinfo)) points.push_back(std::move(mount.point));
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

void startMountWatch(std::function<void(const std::vector<std::string>&)> changed) {
  MountWatch& m = mountWatch();
  m.changed = std::move(changed);
  openMountTable(m);
}

void retryMountWatch() {
  MountWatch& m = mountWatch();
  if (m.changed && !m.mountinfo) openMountTable(m);
}

}  // namespace fontpulse::platform
