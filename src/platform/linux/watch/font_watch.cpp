// The font watch on one inotify instance: which directories are watched and for which names,
// which events count, and how the watches follow directories that come and go.
#include "watch/font_watch.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/font_catalogue.h"
#include "catalogue/load_answer.h"
#include "loop/main_loop.h"
#include "platform/policy/tick_observers.h"
#include "platform/posix/eintr.h"
#include "system/file_system_kinds.h"
#include "system/link_targets.h"
#include "system/paths.h"
#include "system/unique_fd.h"
#include "watch/cache_watch.h"
#include "watch/event_judgement.h"
#include "watch/mount_watch.h"

namespace fontpulse::platform {
namespace {

namespace fs = std::filesystem;

// Directories only. IN_MODIFY is not asked for: a font still being written is no change yet; it
// becomes one when it is closed (IN_CLOSE_WRITE) or moved into place.
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_CREATE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR;
// A directory watched only for names that do not exist yet ($HOME for a user's configuration file,
// ~/.config for fontconfig/) needs only the events that make or remove a name: the files that are
// written, closed and changed there all day wake nobody.
constexpr std::uint32_t kNameEvents = IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Whatever fits into one read: the largest event, with the longest name.
constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;

struct FontWatch {
  UniqueFd inotify;
  LoopToken token = 0;
  std::function<void(PlacesToWatch)> changed;
  PlacesRead wanted;                  // as the last configuration loaded gave them
  std::set<std::string> newFontDirs;  // subdirectories of font directories seen to appear
  Watches watches;                    // by watch descriptor
  CountedMoves moves;
  // Some place could not be watched for want of watches or memory: asked for again at each tick.
  bool incomplete = false;
  bool answered = false;  // `wanted` holds a catalogue answer
  // The watches ever added, and a count that moves whenever the watches might have changed.
  std::uint64_t added = 0;
  std::uint64_t generation = 0;
  // The working watches by the directory they are on.
  std::unordered_map<std::string, int> byDir;
  // The watches were set up again since the queue was last read to its end: some may keep an
  // earlier interest or mask until it is.
  bool reshapedSinceDrain = false;
};

FontWatch& fontWatch() {
  static FontWatch instance;
  return instance;
}

bool isInCacheDir(const FontWatch& w, const std::string& path) {
  return platform::isInCacheDir(w.wanted.cacheDirs, path);
}

// What the entry at `path` is now, with one lstat. The mount point of a file system that is not
// local is not looked at: it is a directory, as far as the watch is concerned, and the mount
// watch reports it.
EntryFacts entryFactsOf(const std::string& path) {
  if (isOnForeignMount(path)) return {EntryFacts::Kind::kDirectory, 1};
  struct stat status {};
  if (retryOnEintr([&] { return ::lstat(path.c_str(), &status); }) != 0) return {};
  using Kind = EntryFacts::Kind;
  const Kind kind = S_ISREG(status.st_mode)   ? Kind::kRegularFile
                    : S_ISLNK(status.st_mode) ? Kind::kSymlink
                    : S_ISDIR(status.st_mode) ? Kind::kDirectory
                                              : Kind::kOther;
  return {.kind = kind, .links = static_cast<std::uint64_t>(status.st_nlink)};
}

// Where `path` leads in the end when a symbolic link lies on its way; empty when none does, or it
// leads onto a file system that is not local.
std::string linkTargetOf(const std::string& path, ComponentLooks& looks) {
  const std::optional<std::string> target = localPathOf(path, &looks);
  return target && *target != path ? *target : std::string{};
}

// The events that `interest` in `dir` needs: every event when every entry counts or a named entry
// is a file (a configuration file is rewritten in place, or made unreadable); those that make or
// remove a name, and attribute changes, when the named entries there are directories or symbolic
// links, which nobody closes after writing (~/.config for an existing fontconfig/, ~/.local/share
// for fonts/); only those that make or remove a name when none of the names is there yet.
std::uint32_t eventsFor(const std::string& dir, const Interest& interest) {
  if (interest.everyName) return kWatchedEvents;
  using Kind = EntryFacts::Kind;
  std::uint32_t events = kNameEvents;
  for (const std::string& name : interest.names) {
    const Kind kind = entryFactsOf(childOf(dir, name)).kind;
    if (kind == Kind::kDirectory || kind == Kind::kSymlink) {
      events |= IN_ATTRIB;
    } else if (kind != Kind::kGone) {
      return kWatchedEvents;
    }
  }
  return events;
}

// Watches `path` for `interest`, or, while it is missing, unreadable or not a directory, its
// nearest existing ancestor for the appearance of the next component. Any other failure (no
// watches left: ENOSPC) leaves it unwatched. Adding a watch again replaces its events, so a
// directory asked for twice in one pass is asked for the events of both.
void watchNearest(const FontWatch& w, Watches& into, std::string path, Interest interest) {
  for (;;) {
    std::uint32_t events = eventsFor(path, interest);
    const auto add = [&] {
      return retryOnEintr(
          [&] { return ::inotify_add_watch(w.inotify.get(), path.c_str(), events); });
    };
    if (const int wd = add(); wd >= 0) {
      Watch& watch = into[wd];
      const bool first = watch.dir.empty();
      const std::uint32_t throughout = first ? events : watch.eventsThroughout & events;
      if ((watch.events | events) != events) {
        events |= watch.events;
        if (add() < 0) fontWatch().incomplete = true;
      }
      if (first) {
        watch.dir = path;
        watch.reachedThrough = pathsThroughLinks(path);
        // A watch asked for again is the same watch, in place since it was first added.
        const auto kept = w.watches.find(wd);
        watch.created = kept != w.watches.end() && !kept->second.retired ? kept->second.created
                                                                         : ++fontWatch().added;
      }
      watch.events = events;
      watch.eventsThroughout = throughout;
      watch.interest.merge(interest);
      return;
    }
    if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
      fontWatch().incomplete = true;
      return;
    }
    if (path == "/") return;
    interest = Interest{};
    interest.names.insert(lastComponentOf(path));
    path = parentOf(path);
  }
}

// Adding a watch that exists already gives back its descriptor unchanged, so every wanted watch
// is asked for again and only those that nothing wants any more are removed, after the rest.
void watchEverything(FontWatch& w) {
  w.incomplete = false;
  Watches next;
  // The places share their ancestors: the pass looks at each of those once.
  ComponentLooks looks;
  // A place on a file system that is not local is not watched: inotify would not hear of most of
  // its changes, and adding the watch would ask that file system, which may never answer. The
  // poll covers it, by loads in their own processes.
  const auto request = [&](const std::string& path, const Interest& interest) {
    const std::string dir = normalised(path);
    if (!dir.empty() && !isInCacheDir(w, dir) && reachesOnlyLocalFileSystems(dir, &looks))
      watchNearest(w, next, dir, interest);
  };
  const Interest fontDir{.everyName = true, .fontDir = true};
  const Interest configDir{.everyName = true};
  for (const std::string& dir : w.wanted.fontDirs) request(dir, fontDir);
  for (const std::string& dir : w.newFontDirs) request(dir, fontDir);
  for (const std::string& dir : w.wanted.configDirs) request(dir, configDir);
  for (const std::string& file : w.wanted.byName) {
    const std::string path = normalised(file);
    if (path.empty() || path == "/") continue;
    Interest named;
    named.names.insert(lastComponentOf(path));
    request(parentOf(path), named);
    // A named place that is a symbolic link (a configuration file linked into conf.d) is watched
    // where its target is too, so that a target rewritten in place counts as the link would.
    const std::string target = linkTargetOf(path, looks);
    if (!target.empty()) {
      Interest atTarget;
      atTarget.names.insert(lastComponentOf(target));
      request(parentOf(target), atTarget);
    }
  }
  for (auto& [wd, watch] : w.watches) {
    watch.earlier.merge(watch.interest);
    if (const auto kept = next.find(wd); kept != next.end()) {
      kept->second.earlier = std::move(watch.earlier);
      kept->second.eventsThroughout &= watch.eventsThroughout;
      continue;
    }
    if (!watch.retired) {
      // EINVAL only, for a watch that the kernel removed already (its directory went): its
      // IN_IGNORED is queued then, and ends its retirement as it would have.
      (void)retryOnEintr([&, wd = wd] { return ::inotify_rm_watch(w.inotify.get(), wd); });
    }
    watch.retired = true;
    next.emplace(wd, std::move(watch));
  }
  w.watches = std::move(next);
  w.byDir.clear();
  for (const auto& [wd, watch] : w.watches) {
    if (!watch.retired) w.byDir[watch.dir] = wd;
  }
  w.reshapedSinceDrain = true;
  ++w.generation;
}

// Every event from now on was queued with the interest and mask that each watch has now.
void drained(FontWatch& w) {
  if (!w.reshapedSinceDrain) return;
  queueDrained(w.watches);
  w.reshapedSinceDrain = false;
}

// A directory that appeared in a font directory may already hold subdirectories whose creation
// came before its watch: they are font directories too.
void addNewFontDirs(FontWatch& w, const std::string& dir) {
  w.newFontDirs.insert(dir);
  // Replaced since its event by a link onto a file system that is not local: not looked into.
  if (!reachesOnlyLocalFileSystems(dir)) return;
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(dir, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_symlink(ignored) || !it->is_directory(ignored)) continue;
    const std::string path = it->path().string();
    if (isOnForeignMount(path)) {
      it.disable_recursion_pending();
      continue;
    }
    if (isTemporaryName(it->path().filename().string()) || isInCacheDir(w, path)) {
      it.disable_recursion_pending();
      continue;
    }
    w.newFontDirs.insert(path);
  }
}

// Whether `wd` watches a font directory, where what changes is fonts; anywhere else (a
// configuration directory, the parent of a named file) a change may change what is to be watched.
bool watchesFonts(const FontWatch& w, int wd) {
  const auto found = w.watches.find(wd);
  return found != w.watches.end() &&
         (found->second.interest.fontDir || found->second.earlier.fontDir);
}

// Judges one event, and does what the judgement found to do beyond counting and reshaping.
Effect judged(FontWatch& w, const WatchEvent& event, const EntryFactsLookup& entryFacts) {
  Effect effect = effectOf(w.watches, w.moves, event, w.wanted.cacheDirs, entryFacts);
  if (!effect.newFontDir.empty()) addNewFontDirs(w, effect.newFontDir);
  if (!effect.completedFont.empty()) fontCompleted(std::move(effect.completedFont));
  return effect;
}

void stopWatching(FontWatch& w) {
  unwatchDescriptor(w.token);
  w.inotify.reset();
  w.watches.clear();
  w.byDir.clear();
  ++w.generation;
}

// The working watch on `dir` that was among the first `upTo` added, if any. Unless `throughLinks`,
// only when no symbolic link lies on its way: a link replaced elsewhere would go unseen.
const Watch* watchBefore(const FontWatch& w, const std::string& dir, std::uint64_t upTo,
                         bool throughLinks = false) {
  const auto found = w.byDir.find(dir);
  if (found == w.byDir.end()) return nullptr;
  const auto watch = w.watches.find(found->second);
  if (watch == w.watches.end() || watch->second.retired || watch->second.created > upTo ||
      (!throughLinks && watch->second.reachedThrough.size() != 1))
    return nullptr;
  return &watch->second;
}

// Whether the watch of the directory holding `path` was asked for its name (or for every name)
// with the events that make, remove or rename it, change its attributes and, for a file, end its
// writing.
bool nameWatchedBefore(const FontWatch& w, const std::string& path, bool directory,
                       std::uint64_t upTo) {
  const Watch* parent = watchBefore(w, parentOf(path), upTo);
  if (parent == nullptr) return false;
  const bool named =
      parent->interest.everyName || parent->interest.names.count(lastComponentOf(path)) > 0;
  const std::uint32_t needed = kNameEvents | IN_ATTRIB | (directory ? 0 : IN_CLOSE_WRITE);
  return named && (parent->events & needed) == needed;
}

// The watches see every change of `path` that stat(2) could see: the watch of its directory that
// it was made, removed, renamed, its attributes changed or, for a file, its writing ended; for a
// symbolic link, the same of its target, where the link's own name is watched too; for a
// directory, its own watch that its entries changed. A change made through a memory mapping,
// which inotify(7) never reports, is left to the fresh load that comes at least every few
// minutes.
// It looks at nothing: `target`, where `path` led when it was recorded, tells whether it is a link
// (its directory is reached through none, or its watch would not vouch), and a link replaced
// since is a change that its directory's watch has reported.
bool seesEveryChangeOf(const std::string& path, const std::string& target, bool directory,
                       std::uint64_t upTo) {
  const FontWatch& w = fontWatch();
  if (!w.inotify || path == "/" || !inotifySeesEveryChangeAt(path) ||
      !nameWatchedBefore(w, path, directory, upTo))
    return false;
  if (target == path) return !directory || watchBefore(w, path, upTo) != nullptr;
  if (target.empty() || target == "/" || !inotifySeesEveryChangeAt(target) ||
      !nameWatchedBefore(w, target, directory, upTo))
    return false;
  return !directory || watchBefore(w, path, upTo, true) != nullptr ||
         watchBefore(w, target, upTo) != nullptr;
}

// Whether the working watch on `dir` itself, among the first `upTo` added and reached through no
// symbolic link, was asked for each of `names` by name, with the events that bring an entry in and
// those that move or remove `dir`: whatever appears in it under one of them is reported, and so is
// `dir` leaving its place. It looks at nothing.
bool seesEntriesAppearIn(const std::string& dir, const std::vector<std::string>& names,
                         std::uint64_t upTo) {
  const FontWatch& w = fontWatch();
  if (!w.inotify || names.empty() || !inotifySeesEveryChangeAt(dir)) return false;
  const Watch* watch = watchBefore(w, dir, upTo);
  constexpr std::uint32_t kNeeded = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  return watch != nullptr && (watch->events & kNeeded) == kNeeded &&
         std::all_of(names.begin(), names.end(),
                     [&](const std::string& name) { return watch->interest.names.contains(name); });
}

// How many events a read of `length` bytes brought.
std::size_t eventCount(const char* buffer, std::size_t length) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < length; ++count) {
    offset += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(buffer + offset)->len;
  }
  return count;
}

// Everything queued is read before anything is decided, so that a rename (two events) or a
// directory and its first entries count once. New watches are in place before `changed` runs:
// whatever happens in a new directory after the notification is seen.
void eventsReadable(std::uint32_t) {
  FontWatch& w = fontWatch();
  Effect read;
  bool elsewhereThanFonts = false;
  // Every event of one read is judged after all of them happened, so an entry is what it is now
  // for each of its events (a font copied in brings a create and a close): it is looked up once
  // per read, and not at all where the rest of the read decides its effect (a font copied in while
  // others are). A change after the lookup is queued, and judged with the next read.
  std::unordered_map<std::string, EntryFacts> looked;
  const EntryFactsLookup entryFacts = [&looked](const std::string& path) {
    const auto [found, added] = looked.try_emplace(path);
    if (added) found->second = entryFactsOf(path);
    return found->second;
  };
  alignas(inotify_event) char buffer[64 * 1024];
  std::vector<WatchEvent> events;
  for (;;) {
    const ssize_t length =
        retryOnEintr([&] { return ::read(w.inotify.get(), buffer, sizeof buffer); });
    if (length <= 0) {
      if (length < 0 && errno != EAGAIN) stopWatching(w);
      drained(w);
      break;
    }
    // A read that left room for the largest event took the whole queue: reading again could only
    // find it empty. Whatever comes after it makes the descriptor readable again.
    const bool tookQueue = static_cast<std::size_t>(length) <= sizeof buffer - kLargestEvent;
    events.clear();
    events.reserve(eventCount(buffer, static_cast<std::size_t>(length)));
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(length);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      events.push_back({.wd = event->wd,
                        .mask = event->mask,
                        .cookie = event->cookie,
                        .name = event->len > 0 ? event->name : ""});
      offset += sizeof(inotify_event) + event->len;
    }
    markLaterCloses(events);
    for (WatchEvent& event : events) {
      const bool inFontDir = watchesFonts(w, event.wd);
      event.readCounts = read.counts;
      const Effect effect = judged(w, event, entryFacts);
      elsewhereThanFonts = elsewhereThanFonts || (effect.counts && !inFontDir);
      read.counts = read.counts || effect.counts;
      read.reshapes = read.reshapes || effect.reshapes;
    }
    if (tookQueue) {
      drained(w);
      break;
    }
    looked.clear();
  }
  if (read.reshapes && w.inotify) watchEverything(w);
  if (!read.counts) return;
  w.changed(read.reshapes || elsewhereThanFonts ? PlacesToWatch::kMayHaveChanged
                                                : PlacesToWatch::kUnchanged);
}

// Watches that are still wanted are kept throughout and new ones are added before stale ones go,
// so no event falls in between. Subdirectories seen to appear stay wanted while they exist, in
// case the answer was built from caches that predate them.
void answerArrived(const LoadAnswer& answer) {
  FontWatch& w = fontWatch();
  w.wanted = answer.read;
  w.answered = true;
  if (!w.inotify) return;
  std::erase_if(w.newFontDirs, [](const std::string& dir) {
    std::error_code ignored;
    return !reachesOnlyLocalFileSystems(dir) || !fs::is_directory(dir, ignored);
  });
  watchEverything(w);
}

bool openInotify(FontWatch& w) {
  w.inotify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!w.inotify) return false;
  w.token = watchDescriptor(w.inotify.get(), EPOLLIN, eventsReadable);
  ++w.generation;
  if (w.token != 0) return true;
  w.inotify.reset();
  return false;
}

// At each tick, an inotify instance or watches that could not be had (the limits of inotify
// reached, descriptors or memory short) are asked for again, so that the push path comes back
// by itself, and so is the mount table; while nothing is missing this costs nothing.
void retryFontWatch() {
  FontWatch& w = fontWatch();
  retryMountWatch();
  if (!w.inotify) {
    if (openInotify(w) && w.answered) watchEverything(w);
  } else if (w.incomplete) {
    watchEverything(w);
  }
}

// Whether a file system mounted or unmounted at `point` replaces something that `watch` stands for:
// its directory (a mount at or above it), an entry of it that counts (anywhere below a directory
// whose every entry counts), or one of the entries it is watched for by name (a file bound over a
// configuration file, which changes no directory; what lies below a named directory is for that
// directory's own watch). A directory reached through symbolic links is at each of the paths that
// the links lead to, and mount points are the kernel's resolved paths.
bool mountReplaces(const Watch& watch, const std::string& point) {
  const bool named = watch.interest.names.contains(lastComponentOf(point));
  return std::any_of(
      watch.reachedThrough.begin(), watch.reachedThrough.end(), [&](const std::string& dir) {
        return isAtOrBelow(dir, point) || (watch.interest.everyName && isAtOrBelow(point, dir)) ||
               (named && parentOf(point) == dir);
      });
}

// A mount that replaces what a watch stands for: the watches are set up again on what the paths
// lead to now, and the change is posted.
void mountPointsChanged(const std::vector<std::string>& points) {
  cacheMountsChanged(points);
  FontWatch& w = fontWatch();
  if (!w.inotify) return;
  const auto affects = [&](const std::string& point) {
    return std::any_of(w.watches.begin(), w.watches.end(), [&](const auto& entry) {
      return !entry.second.retired && mountReplaces(entry.second, point);
    });
  };
  if (std::none_of(points.begin(), points.end(), affects)) return;
  watchEverything(w);
  w.changed(PlacesToWatch::kMayHaveChanged);
}

}  // namespace

// An instance opened anew while events are held wakes the loop as usual until the next hold.
void holdFontEvents() {
  FontWatch& w = fontWatch();
  if (!w.inotify || w.token == 0) return;
  unwatchDescriptor(w.token);
  w.token = 0;
}

// A descriptor that cannot go back into the loop is closed as one that fails: the tick opens a new
// instance and watches everything again.
void releaseFontEvents() {
  FontWatch& w = fontWatch();
  if (!w.inotify || w.token != 0) return;
  w.token = watchDescriptor(w.inotify.get(), EPOLLIN, eventsReadable);
  if (w.token == 0) stopWatching(w);
}

void readHeldFontEvents() {
  if (fontWatch().inotify) eventsReadable(EPOLLIN);
}

void startFontWatch(std::function<void(PlacesToWatch)> changed) {
  FontWatch& w = fontWatch();
  w.changed = std::move(changed);
  // Every descriptor of the watch is taken before the first load starts, which then finds out
  // whether what is left is enough for a load.
  openInotify(w);
  startMountWatch(mountPointsChanged);
  addTickObserver(retryFontWatch);
  setWatchCoverage(WatchCoverage{[] { return fontWatch().generation; },
                                 [] { return fontWatch().added; }, seesEveryChangeOf,
                                 seesEntriesAppearIn});
  startCacheWatch();
  addCatalogueObserver(answerArrived);
}

}  // namespace fontpulse::platform
