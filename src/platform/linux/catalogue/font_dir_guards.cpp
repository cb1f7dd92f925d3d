// Walking the font directories for named pipes and symbolic-link loops before fontconfig does.
#include "catalogue/font_dir_guards.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/posix/eintr.h"
#include "system/directory_stream.h"
#include "system/file_status.h"
#include "system/paths.h"

namespace fontpulse::platform {
namespace {

// Far more directories than any real collection has, and deeper than fontconfig's paths go.
constexpr std::size_t kMostDirectories = 50'000;
constexpr std::size_t kDeepest = 64;

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

struct Walk {
  FontDirGuards guards;
  std::vector<Identity> above;  // the directories on the way down to the one being read
  std::size_t visited = 0;
};

void holdPipe(Walk& walk, const std::string& path) {
  UniqueFd held{retryOnEintr(
      [&] { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); })};
  if (held) walk.guards.heldPipes.push_back(std::move(held));
}

// The path with every symbolic link resolved; "" when it cannot be resolved.
std::string realPathOf(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string resolved = real;
  std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
  return resolved;
}

void walkDir(Walk& walk, const std::string& dir, const std::string& realDir,
             const struct stat& status);

// fontconfig skips names that start with a dot, and follows links by stat(2). A link to the
// directory that holds it, or to one above, leads back to where it is for ever.
void walkEntry(Walk& walk, const std::string& path, bool isLink, const std::string& realDir) {
  struct stat status {};
  if (statError(path, status) != 0) return;
  if (S_ISFIFO(status.st_mode)) {
    holdPipe(walk, path);
    return;
  }
  if (!S_ISDIR(status.st_mode)) return;
  const std::string realTarget = isLink ? realPathOf(path) : realDir + "/" + lastComponentOf(path);
  if (isLink && (realTarget.empty() || isAtOrBelow(realDir, realTarget))) {
    walk.guards.loopLinks.push_back(path);
    return;
  }
  const Identity identity{status.st_dev, status.st_ino};
  if (std::find(walk.above.begin(), walk.above.end(), identity) != walk.above.end()) return;
  walkDir(walk, path, realTarget, status);
}

void walkDir(Walk& walk, const std::string& dir, const std::string& realDir,
             const struct stat& status) {
  if (++walk.visited > kMostDirectories || walk.above.size() >= kDeepest) return;
  const DirectoryStream stream = openedDirectory(dir);
  if (!stream) return;
  std::vector<std::pair<std::string, bool>> entries;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): each stream is its own.
  while (const dirent* entry = ::readdir(stream.get())) {
    if (entry->d_name[0] == '.') continue;
    const unsigned char type = entry->d_type;
    if (type == DT_REG || type == DT_SOCK || type == DT_CHR || type == DT_BLK) continue;
    entries.emplace_back(childOf(dir, entry->d_name), type == DT_LNK || type == DT_UNKNOWN);
  }
  walk.above.push_back({status.st_dev, status.st_ino});
  for (const auto& [path, mayBeLink] : entries) {
    struct stat own {};
    const bool isLink = mayBeLink && ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    walkEntry(walk, path, isLink, realDir);
  }
  walk.above.pop_back();
}

}  // namespace

FontDirGuards fontDirGuards(const std::vector<std::string>& fontDirs) {
  Walk walk;
  for (const std::string& dir : fontDirs) {
    struct stat status {};
    if (statError(dir, status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if (const std::string realDir = realPathOf(dir); !realDir.empty())
      walkDir(walk, dir, realDir, status);
  }
  return std::move(walk.guards);
}

}  // namespace fontpulse::platform
