// The rules of the font watch's events, on what the caller found in the file system. Only the
// event flags come from the inotify header; nothing here calls the system.
#include "watch/event_judgement.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "system/paths.h"

namespace fontpulse::platform {
namespace {

using Kind = EntryFacts::Kind;

// How far after a create its close is looked for: the events of one copy (its create, the
// attribute changes of cp -p, its close) come together, and a close further on is only looked up
// again.
constexpr std::ptrdiff_t kCloseLookAhead = 9;

Effect effectOnItself(const Interest& interest, std::uint32_t mask) {
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
    return {.counts = true, .reshapes = true};
  return {.counts = (mask & IN_ATTRIB) != 0 && interest.everyName};
}

// A new entry is complete at once when it is a symbolic link, or a further link to a regular file
// that has one already (ln, cp -l, the checkouts of OSTree and Flatpak). Any other regular file is
// still being written: it counts once it is closed or renamed into place. A named file that appears
// where closes were not watched for (its name did not exist) counts at once all the same: the
// close that completes it may come before the watch takes closes, and is then never seen. The
// watch takes them from the reshaping on, so a close that comes later counts too.
Effect effectOfNewEntry(const Watch& watch, const Interest& interest, const std::string& path,
                        bool named, const EntryFactsLookup& entryFacts) {
  const EntryFacts facts = entryFacts(path);
  const bool linked = facts.kind == Kind::kRegularFile && facts.links > 1;
  const bool closeUnseen =
      named && facts.kind == Kind::kRegularFile && (watch.eventsThroughout & IN_CLOSE_WRITE) == 0;
  Effect effect{.counts = facts.kind == Kind::kSymlink || linked || closeUnseen, .reshapes = named};
  if (linked && interest.fontDir) effect.completedFont = path;
  return effect;
}

Effect effectOnEntry(const Watch& watch, const Interest& interest, CountedMoves& moves,
                     const WatchEvent& event, const std::vector<std::string>& cacheDirs,
                     const EntryFactsLookup& entryFacts) {
  const std::string& name = event.name;
  const bool named = interest.names.contains(name);
  // A file created and closed after writing later in the same read is judged by that close, whose
  // effect takes in all that its creation could have: a link or a symbolic link made in its place
  // afterwards brings an event of its own. Whatever the entry's name, its creation can only
  // reshape the watch, by being named.
  if ((event.mask & IN_CREATE) && (event.mask & IN_ISDIR) == 0 && event.closedLater)
    return {.reshapes = named};
  std::string path = childOf(watch.dir, name);
  if (!named && (!interest.everyName || isTemporaryName(name) || isInCacheDir(cacheDirs, path))) {
    return {};
  }
  bool counts = true;
  if (event.mask & IN_MOVED_FROM) moves.lastCookie = event.cookie;
  // The second half of a rename whose first half counted already, in an earlier read.
  if ((event.mask & IN_MOVED_TO) && event.cookie == moves.lastCookie) counts = false;

  if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
    Effect effect{.counts = counts, .reshapes = true};
    if (interest.fontDir && !isTemporaryName(name)) effect.newFontDir = path;
    return effect;
  }
  // Whoever closes a named pipe that it opened for writing makes an IN_CLOSE_WRITE too, the
  // catalogue's own loads among them: only a regular file is completed by it. Once the read counts
  // in a font directory, a close there can add nothing to that but the file it completes, and the
  // judgement of completed fonts looks at each of them itself: it is not looked at here.
  const bool closeDecides = !event.readCounts || !interest.fontDir;
  if ((event.mask & IN_CLOSE_WRITE) && closeDecides &&
      entryFacts(path).kind != Kind::kRegularFile) {
    return {};
  }
  if (event.mask & IN_CREATE) return effectOfNewEntry(watch, interest, path, named, entryFacts);
  Effect effect{.counts = counts};
  if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && interest.fontDir) {
    effect.completedFont = std::move(path);
  }
  return effect;
}

}  // namespace

bool isTemporaryName(const std::string& name) {
  return name.empty() || name.front() == '.' || name.ends_with(".dpkg-new") ||
         name.ends_with(".dpkg-tmp");
}

bool isInCacheDir(const std::vector<std::string>& cacheDirs, const std::string& path) {
  return std::any_of(cacheDirs.begin(), cacheDirs.end(),
                     [&](const std::string& cache) { return isAtOrBelow(path, cache); });
}

// The IN_IGNORED of a watch that was removed here ends its retirement and counts for nothing;
// that of a wanted watch means its directory went. A queue overflow lost events: anything may
// have changed, and the IN_IGNORED of retired watches may be among the lost.
Effect effectOf(Watches& watches, CountedMoves& moves, const WatchEvent& event,
                const std::vector<std::string>& cacheDirs, const EntryFactsLookup& entryFacts) {
  if (event.mask & IN_Q_OVERFLOW) {
    std::erase_if(watches, [](const auto& entry) { return entry.second.retired; });
    return {.counts = true, .reshapes = true};
  }
  const auto found = watches.find(event.wd);
  if (found == watches.end()) return {};
  if (event.mask & IN_IGNORED) {
    const bool retired = found->second.retired;
    watches.erase(found);
    return {.reshapes = !retired};
  }
  // Most watches had no other interest since the queue was last drained: theirs is used as it is.
  const Watch& watch = found->second;
  Interest merged;
  if (!watch.earlier.empty()) {
    merged = watch.interest;
    merged.merge(watch.earlier);
  }
  const Interest& interest = watch.earlier.empty() ? watch.interest : merged;
  if (event.name.empty()) return effectOnItself(interest, event.mask);
  return effectOnEntry(watch, interest, moves, event, cacheDirs, entryFacts);
}

void markLaterCloses(std::vector<WatchEvent>& read) {
  for (auto event = read.begin(); event != read.end(); ++event) {
    if ((event->mask & IN_CREATE) == 0 || event->name.empty()) continue;
    const auto until = read.end() - event > kCloseLookAhead ? event + kCloseLookAhead : read.end();
    event->closedLater = std::any_of(event + 1, until, [&](const WatchEvent& later) {
      return (later.mask & IN_CLOSE_WRITE) && later.wd == event->wd && later.name == event->name;
    });
  }
}

void queueDrained(Watches& watches) {
  for (auto& [wd, watch] : watches) {
    watch.earlier = Interest{};
    watch.eventsThroughout = watch.events;
  }
}

}  // namespace fontpulse::platform
