// Watching /proc/self/mountinfo, which signals a change of the mount table with EPOLLPRI.
#include "watch/mount_watch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <utility>

#include "loop/main_loop.h"
#include "system/eintr.h"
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

std::string contentsOf(int fd) {
  std::string text;
  char buffer[16 * 1024];
  for (off_t offset = 0;;) {
    const ssize_t n = retryOnEintr([&] { return ::pread(fd, buffer, sizeof buffer, offset); });
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

void mountsChanged(std::uint32_t) {
  MountWatch& m = mountWatch();
  std::vector<std::string> points = mountPointsOf(contentsOf(m.mountinfo.get()));
  std::vector<std::string> difference;
  std::set_symmetric_difference(points.begin(), points.end(), m.points.begin(), m.points.end(),
                                std::back_inserter(difference));
  m.points = std::move(points);
  if (!difference.empty()) m.changed(difference);
}

}  // namespace

std::vector<std::string> mountPointsOf(const std::string& mountinfo) {
  std::vector<std::string> points;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    // mount ID, parent ID, major:minor, root, mount point, ...
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) points.push_back(unescaped(point));
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

void startMountWatch(std::function<void(const std::vector<std::string>&)> changed) {
  MountWatch& m = mountWatch();
  m.changed = std::move(changed);
  m.mountinfo.reset(
      retryOnEintr([] { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }));
  if (!m.mountinfo) return;
  m.points = mountPointsOf(contentsOf(m.mountinfo.get()));
  if (watchDescriptor(m.mountinfo.get(), EPOLLPRI, mountsChanged) == 0) m.mountinfo.reset();
}

}  // namespace fontpulse::platform
