// The watch of the cache directories. Loads write caches there, so it hears the monitor's own loads
// as well as other clients: what it hears only sends the catalogue to look, and a look that finds
// the state the last load left counts for nothing.
#include "watch/cache_watch.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <map>
#include <set>

#include "catalogue/font_catalogue.h"
#include "catalogue/load_answer.h"
#include "loop/main_loop.h"
#include "platform/posix/eintr.h"
#include "system/file_system_kinds.h"
#include "system/paths.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {
namespace {

// What changes the state of the directory itself: a name made, removed or renamed in it, its
// attributes, its own move or removal. A cache rewritten in place changes none of it.
constexpr std::uint32_t kCacheDirEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                          IN_DONT_FOLLOW;

struct CacheWatch {
  UniqueFd inotify;
  LoopToken token = 0;
  std::map<std::string, int> byDir;
};

CacheWatch& cacheWatch() {
  static CacheWatch instance;
  return instance;
}

// A descriptor that fails is given up: every cache directory is stat'ed again from then on.
void stopWatching(CacheWatch& w) {
  unwatchDescriptor(w.token);
  w.token = 0;
  w.inotify.reset();
  w.byDir.clear();
}

void forgetWatch(CacheWatch& w, int wd) {
  std::erase_if(w.byDir, [wd](const auto& entry) { return entry.second == wd; });
}

// Every event is news, an overflow too; a watch whose directory went (IN_IGNORED) is forgotten.
void eventsReadable(std::uint32_t) {
  CacheWatch& w = cacheWatch();
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool heard = false;
  for (;;) {
    const ssize_t length =
        retryOnEintr([&] { return ::read(w.inotify.get(), buffer, sizeof buffer); });
    if (length <= 0) {
      if (length < 0 && errno != EAGAIN) {
        stopWatching(w);
        heard = true;
      }
      break;
    }
    heard = true;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_IGNORED) forgetWatch(w, event->wd);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (heard) cacheDirsMayHaveChanged();
}

// Only existing directories on local file systems, reached through no symbolic link, are watched:
// the rest is stat'ed, and what is not local is left to the loads. One walk tells both: the path
// leads only through local file systems, and to itself.
bool isWatchable(const std::string& dir) {
  if (dir.empty() || dir.front() != '/' || localPathOf(dir) != dir) return false;
  struct stat info {};
  return retryOnEintr([&] { return ::lstat(dir.c_str(), &info); }) == 0 && S_ISDIR(info.st_mode);
}

// A directory watched for the first time may have changed since the load looked at it: the next
// check looks once more.
void answerArrived(const LoadAnswer& answer) {
  CacheWatch& w = cacheWatch();
  if (!w.inotify) return;
  std::set<std::string> wanted;
  for (const std::string& dir : answer.read.cacheDirs) {
    if (isWatchable(dir)) wanted.insert(dir);
  }
  bool added = false;
  for (const std::string& dir : wanted) {
    if (w.byDir.contains(dir)) continue;
    const int wd = retryOnEintr(
        [&] { return ::inotify_add_watch(w.inotify.get(), dir.c_str(), kCacheDirEvents); });
    if (wd < 0) continue;
    w.byDir.emplace(dir, wd);
    added = true;
  }
  for (auto entry = w.byDir.begin(); entry != w.byDir.end();) {
    if (wanted.contains(entry->first)) {
      ++entry;
      continue;
    }
    const int wd = entry->second;
    entry = w.byDir.erase(entry);
    const bool shared = std::any_of(w.byDir.begin(), w.byDir.end(),
                                    [wd](const auto& other) { return other.second == wd; });
    // EINVAL only, for a watch that the kernel removed already.
    if (!shared) (void)::inotify_rm_watch(w.inotify.get(), wd);
  }
  if (added) cacheDirsMayHaveChanged();
}

// A watch given up leaves no directory behind (stopWatching).
bool watched(const std::string& dir) { return cacheWatch().byDir.contains(dir); }

}  // namespace

void startCacheWatch() {
  CacheWatch& w = cacheWatch();
  w.inotify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!w.inotify) return;
  w.token = watchDescriptor(w.inotify.get(), EPOLLIN, eventsReadable);
  if (w.token == 0) {
    w.inotify.reset();
    return;
  }
  setCacheWatchCoverage(watched);
  addCatalogueObserver(answerArrived);
}

void cacheMountsChanged(const std::vector<std::string>& points) {
  const CacheWatch& w = cacheWatch();
  const bool replaced = std::any_of(points.begin(), points.end(), [&](const std::string& point) {
    return std::any_of(w.byDir.begin(), w.byDir.end(),
                       [&](const auto& entry) { return isAtOrBelow(entry.first, point); });
  });
  if (replaced) cacheDirsMayHaveChanged();
}

}  // namespace fontpulse::platform
