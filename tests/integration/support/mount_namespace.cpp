// The private mount table of the tests that mount file systems.
#include "support/mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

std::vector<fs::path> mountPoints() {
  std::ifstream table("/proc/self/mountinfo");
  std::vector<fs::path> points;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) points.emplace_back(point);
  }
  return points;
}

}  // namespace

std::string enterPrivateMountNamespace(const fs::path& below) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  // The copied mounts still share what is mounted on them with the machine's until they are made
  // private. Under chroot the root may be no mount of its own: then the mount that holds the
  // test's directory is made private, with everything below it.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return "";
  fs::path holder = "/";
  for (const fs::path& point : mountPoints()) {
    const auto [end, ignored] =
        std::mismatch(point.begin(), point.end(), below.begin(), below.end());
    if (end == point.end() && point.string().size() > holder.string().size()) holder = point;
  }
  if (::mount(nullptr, holder.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return "";
  return "making " + holder.string() + " private: " + std::strerror(errno);
}

}  // namespace fontpulse::testing
