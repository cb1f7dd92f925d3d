// The font watch on one inotify instance: which directories are watched and for which names,
// which events count, and how the watches follow directories that come and go.
#include "watch/font_watch.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "catalogue/load_answer.h"
#include "loop/main_loop.h"
#include "system/eintr.h"
#include "system/paths.h"
#include "system/unique_fd.h"
#include "catalogue/font_catalogue.h"

namespace fontpulse::platform {
namespace {

namespace fs = std::filesystem;

// Directories only. IN_MODIFY is not asked for: a font still being written is no change yet; it
// becomes one when it is closed (IN_CLOSE_WRITE) or moved into place.
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_CREATE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR;

// What one watched directory is watched for.
struct Interest {
  bool everyName = false;  // every entry counts, except temporaries
  bool fontDir = false;    // a new subdirectory is a font directory too
  // Entries that count whatever they are called: configuration files, and the next component of
  // a path that does not exist yet.
  std::set<std::string> names;

  void merge(const Interest& other) {
    everyName = everyName || other.everyName;
    fontDir = fontDir || other.fontDir;
    names.insert(other.names.begin(), other.names.end());
  }
};

// Events are judged by what their watch was wanted for when they were queued. So a watch whose
// interest changes keeps the former one until the queue has been read to its end, and a removed
// watch is kept, retired, until its IN_IGNORED arrives.
struct Watch {
  std::string dir;
  Interest interest;
  Interest earlier;
  bool retired = false;
};
using Watches = std::unordered_map<int, Watch>;

struct FontWatch {
  UniqueFd inotify;
  LoopToken token = 0;
  std::function<void()> changed;
  WatchedPaths wanted;                // as the last configuration loaded gave them
  std::set<std::string> newFontDirs;  // subdirectories of font directories seen to appear
  Watches watches;                    // by watch descriptor
  std::uint32_t countedMoveCookie = 0;
};

FontWatch& fontWatch() {
  static FontWatch instance;
  return instance;
}

// Names that fontconfig skips, and the temporary names under which dpkg writes files before it
// renames them into place.
bool isTemporaryName(const std::string& name) {
  return name.empty() || name.front() == '.' || name.ends_with(".dpkg-new") ||
         name.ends_with(".dpkg-tmp");
}

// The absolute path without "." or ".." components, repeated slashes or a trailing slash; empty
// for a relative path, which names nothing that can be watched.
std::string normalised(const std::string& path) {
  if (path.empty() || path.front() != '/') return {};
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

bool isInCacheDir(const FontWatch& w, const std::string& path) {
  for (const std::string& cache : w.wanted.cacheDirs) {
    if (path == cache || (path.starts_with(cache) && path[cache.size()] == '/')) return true;
  }
  return false;
}

bool isRegularFile(const std::string& path) {
  struct stat status {};
  return retryOnEintr([&] { return ::lstat(path.c_str(), &status); }) == 0 &&
         S_ISREG(status.st_mode);
}

bool isSymlink(const std::string& path) {
  struct stat status {};
  return retryOnEintr([&] { return ::lstat(path.c_str(), &status); }) == 0 &&
         S_ISLNK(status.st_mode);
}

// Watches `path` for `interest`, or, while it is missing, unreadable or not a directory, its
// nearest existing ancestor for the appearance of the next component. Any other failure (no
// watches left: ENOSPC) leaves it unwatched.
void watchNearest(const FontWatch& w, Watches& into, std::string path, Interest interest) {
  for (;;) {
    const int wd = retryOnEintr(
        [&] { return ::inotify_add_watch(w.inotify.get(), path.c_str(), kWatchedEvents); });
    if (wd >= 0) {
      Watch& watch = into[wd];
      if (watch.dir.empty()) watch.dir = path;
      watch.interest.merge(interest);
      return;
    }
    if ((errno != ENOENT && errno != ENOTDIR && errno != EACCES) || path == "/") return;
    interest = Interest{};
    interest.names.insert(lastComponentOf(path));
    path = parentOf(path);
  }
}

// Adding a watch that exists already gives back its descriptor unchanged, so every wanted watch
// is asked for again and only those that nothing wants any more are removed, after the rest.
void watchEverything(FontWatch& w) {
  Watches next;
  const auto request = [&](const std::string& path, const Interest& interest) {
    const std::string dir = normalised(path);
    if (!dir.empty() && !isInCacheDir(w, dir)) watchNearest(w, next, dir, interest);
  };
  const Interest fontDir{true, true, {}};
  const Interest configDir{true, false, {}};
  for (const std::string& dir : w.wanted.fontDirs) request(dir, fontDir);
  for (const std::string& dir : w.newFontDirs) request(dir, fontDir);
  for (const std::string& dir : w.wanted.configDirs) request(dir, configDir);
  for (const std::string& file : w.wanted.configFiles) {
    const std::string path = normalised(file);
    if (path.empty() || path == "/") continue;
    Interest named;
    named.names.insert(lastComponentOf(path));
    request(parentOf(path), named);
  }
  for (auto& [wd, watch] : w.watches) {
    watch.earlier.merge(watch.interest);
    if (const auto kept = next.find(wd); kept != next.end()) {
      kept->second.earlier = std::move(watch.earlier);
      continue;
    }
    if (!watch.retired) {
      retryOnEintr([&, wd = wd] { return ::inotify_rm_watch(w.inotify.get(), wd); });
    }
    watch.retired = true;
    next.emplace(wd, std::move(watch));
  }
  w.watches = std::move(next);
}

// A directory that appeared in a font directory may already hold subdirectories whose creation
// came before its watch: they are font directories too.
void addNewFontDirs(FontWatch& w, const std::string& dir) {
  w.newFontDirs.insert(dir);
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(dir, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_symlink(ignored) || !it->is_directory(ignored)) continue;
    const std::string path = it->path().string();
    if (isTemporaryName(it->path().filename().string()) || isInCacheDir(w, path)) {
      it.disable_recursion_pending();
      continue;
    }
    w.newFontDirs.insert(path);
  }
}

struct Effect {
  bool counts = false;    // a change that fontconfig may see
  bool reshapes = false;  // the set of directories to watch may have changed
};

Effect effectOnItself(const Interest& interest, std::uint32_t mask) {
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return {true, true};
  return {(mask & IN_ATTRIB) != 0 && interest.everyName, false};
}

Effect effectOnEntry(FontWatch& w, const Watch& watch, const Interest& interest,
                     const inotify_event& event) {
  const std::string name = event.name;
  const std::string path = childOf(watch.dir, name);
  const bool named = interest.names.contains(name);
  if (!named && (!interest.everyName || isTemporaryName(name) || isInCacheDir(w, path))) {
    return {};
  }
  bool counts = true;
  if (event.mask & IN_MOVED_FROM) w.countedMoveCookie = event.cookie;
  // The second half of a rename whose first half counted already, in an earlier read.
  if ((event.mask & IN_MOVED_TO) && event.cookie == w.countedMoveCookie) counts = false;

  if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
    if (interest.fontDir && !isTemporaryName(name)) addNewFontDirs(w, path);
    return {counts, true};
  }
  // Whoever closes a named pipe that it opened for writing makes an IN_CLOSE_WRITE too, the
  // catalogue's own loads among them: only a regular file is completed by it.
  if ((event.mask & IN_CLOSE_WRITE) && !isRegularFile(path)) return {};
  if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && interest.fontDir) fontCompleted(path);
  // A regular file is not a font until it is complete; a symbolic link is complete at once.
  if (event.mask & IN_CREATE) return {isSymlink(path), named};
  return {counts, false};
}

// The IN_IGNORED of a watch that was removed here ends its retirement and counts for nothing;
// that of a wanted watch means its directory went. A queue overflow lost events: anything may
// have changed, and the IN_IGNORED of retired watches may be among the lost.
Effect effectOf(FontWatch& w, const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    std::erase_if(w.watches, [](const auto& entry) { return entry.second.retired; });
    return {true, true};
  }
  const auto found = w.watches.find(event.wd);
  if (found == w.watches.end()) return {};
  if (event.mask & IN_IGNORED) {
    const bool retired = found->second.retired;
    w.watches.erase(found);
    return {false, !retired};
  }
  Interest interest = found->second.interest;
  interest.merge(found->second.earlier);
  if (event.len == 0 || event.name[0] == '\0') return effectOnItself(interest, event.mask);
  return effectOnEntry(w, found->second, interest, event);
}

void stopWatching(FontWatch& w) {
  unwatchDescriptor(w.token);
  w.inotify.reset();
  w.watches.clear();
}

// Everything queued is read before anything is decided, so that a rename (two events) or a
// directory and its first entries count once. New watches are in place before `changed` runs:
// whatever happens in a new directory after the notification is seen.
void eventsReadable(std::uint32_t) {
  FontWatch& w = fontWatch();
  Effect read;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t length =
        retryOnEintr([&] { return ::read(w.inotify.get(), buffer, sizeof buffer); });
    if (length <= 0) {
      if (length < 0 && errno != EAGAIN) stopWatching(w);
      for (auto& [wd, watch] : w.watches) watch.earlier = Interest{};
      break;
    }
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(length);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      const Effect effect = effectOf(w, *event);
      read.counts = read.counts || effect.counts;
      read.reshapes = read.reshapes || effect.reshapes;
      offset += sizeof(inotify_event) + event->len;
    }
  }
  if (read.reshapes && w.inotify) watchEverything(w);
  if (read.counts) w.changed();
}

// Watches that are still wanted are kept throughout and new ones are added before stale ones go,
// so no event falls in between. Subdirectories seen to appear stay wanted while they exist, in
// case the answer was built from caches that predate them.
void answerArrived(const LoadAnswer& answer) {
  FontWatch& w = fontWatch();
  if (!w.inotify) return;
  w.wanted = answer.watched;
  std::erase_if(w.newFontDirs, [](const std::string& dir) {
    std::error_code ignored;
    return !fs::is_directory(dir, ignored);
  });
  watchEverything(w);
}

}  // namespace

void startFontWatch(std::function<void()> changed) {
  FontWatch& w = fontWatch();
  w.changed = std::move(changed);
  w.inotify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!w.inotify) return;
  w.token = watchDescriptor(w.inotify.get(), EPOLLIN, eventsReadable);
  if (w.token == 0) {
    w.inotify.reset();
    return;
  }
  addCatalogueObserver(answerArrived);
}

}  // namespace fontpulse::platform
