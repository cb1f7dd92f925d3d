// Taking absolute paths apart and putting them together, as text: nothing here touches the file
// system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fontpulse::platform {

// The directory that holds `path`: "/a" for "/a/b", "/" for "/a", and "" for "/" or a name without
// a slash, which have no parent to name. The view is of `path` itself.
inline std::string_view parentViewOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.size() > 1 ? "/" : std::string_view{};
  return path.substr(0, slash);
}

inline std::string parentOf(const std::string& path) { return std::string(parentViewOf(path)); }

// The last component of `path`: "b" for "/a/b".
inline std::string lastComponentOf(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// The entry `name` of the directory `dir`.
inline std::string childOf(const std::string& dir, const std::string& name) {
  std::string child;
  child.reserve(dir.size() + 1 + name.size());
  if (dir != "/") child += dir;
  child += '/';
  child += name;
  return child;
}

// `path` without "." or ".." components, repeated slashes or a trailing slash; empty for a
// relative path, which names no place of its own.
inline std::string normalised(const std::string& path) {
  if (path.empty() || path.front() != '/') return {};
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Whether `path` is `dir` or lies below it, by the text of both.
inline bool isAtOrBelow(const std::string& path, const std::string& dir) {
  return path == dir || dir == "/" ||
         (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

}  // namespace fontpulse::platform
