// Resolving a path one component at a time with readlink(2).
#include "system/link_targets.h"

#include <unistd.h>

#include <climits>
#include <deque>

#include "system/paths.h"

namespace fontpulse::platform {
namespace {

// As many symbolic links as the kernel follows in one path before it gives up (ELOOP).
constexpr int kMostLinks = 40;

std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> components;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) components.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

std::string joined(const std::string& resolved, const std::deque<std::string>& rest) {
  std::string path = resolved.empty() ? "/" : resolved;
  for (const std::string& component : rest) path = childOf(path, component);
  return path;
}

}  // namespace

std::vector<std::string> pathsThroughLinks(const std::string& path) {
  std::vector<std::string> paths{path};
  std::string resolved;  // no link in it; "" stands for "/"
  std::deque<std::string> rest = componentsOf(path);
  for (int links = 0; !rest.empty();) {
    const std::string component = std::move(rest.front());
    rest.pop_front();
    if (component == ".") continue;
    if (component == "..") {
      resolved = parentOf(resolved);
      if (resolved == "/") resolved.clear();
      continue;
    }
    const std::string next = childOf(resolved.empty() ? "/" : resolved, component);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
    // EINVAL for an entry that is no link, which is the usual case; any other failure leaves the
    // rest to be taken as it is written.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
      resolved = next;
      continue;
    }
    if (++links > kMostLinks) break;
    const std::string link(target, static_cast<std::size_t>(length));
    const std::deque<std::string> linked = componentsOf(link);
    rest.insert(rest.begin(), linked.begin(), linked.end());
    if (link.starts_with('/')) resolved.clear();
    paths.push_back(joined(resolved, rest));
  }
  return paths;
}

}  // namespace fontpulse::platform
