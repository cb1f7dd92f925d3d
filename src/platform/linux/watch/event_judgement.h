// Judging the font watch's inotify events: which count, which change the set of directories to
// watch, and what else they bring to light. Nothing here touches the file system: what the
// judgement must know about an entry, the caller looks up, and what it decides, the caller does.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace fontpulse::platform {

// What one watched directory is watched for.
struct Interest {
  bool everyName = false;  // every entry counts, except temporaries
  bool fontDir = false;    // a new subdirectory is a font directory too
  // Entries that count whatever they are called: configuration files, and the next component of
  // a path that does not exist yet.
  std::set<std::string> names{};

  bool empty() const { return !everyName && !fontDir && names.empty(); }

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
  std::string dir{};
  Interest interest{};
  Interest earlier{};
  bool retired = false;
  // `dir`, then as each symbolic link on its way resolves: a mount at or above any of them changes
  // what the watch is on.
  std::vector<std::string> reachedThrough{};
  std::uint32_t events = 0;  // the inotify mask it was last added with
  // The events of every mask it has had since the queue was last read to its end: an event that is
  // missing here may have been missed for events queued meanwhile.
  std::uint32_t eventsThroughout = 0;
  std::uint64_t created = 0;  // its place in the order in which the watches were added
};
using Watches = std::unordered_map<int, Watch>;

// The cookie of the last rename whose first half counted: its second half, which a later read may
// bring, does not count again.
struct CountedMoves {
  std::uint32_t lastCookie = 0;
};

// One inotify event; `name` is empty for an event on the watched directory itself.
struct WatchEvent {
  int wd = -1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;
  // What the rest of its read tells: an earlier event of the read counted already, and, for a
  // create, a later one closes the same entry after writing it (see markLaterCloses).
  bool readCounts = false;
  bool closedLater = false;
};

// What the entry at a path is when its event is judged, as one lstat tells it.
struct EntryFacts {
  enum class Kind { kGone, kRegularFile, kSymlink, kDirectory, kOther };
  Kind kind = Kind::kGone;
  std::uint64_t links = 0;  // hard links to it
};
using EntryFactsLookup = std::function<EntryFacts(const std::string& path)>;

struct Effect {
  bool counts = false;          // a change that fontconfig may see
  bool reshapes = false;        // the set of directories to watch may have changed
  std::string newFontDir{};     // a directory that appeared in a font directory, or ""
  std::string completedFont{};  // a file that is complete in a font directory from now on, or ""
};

// Names that fontconfig skips, and the temporary names under which dpkg writes files before it
// renames them into place.
bool isTemporaryName(const std::string& name);

// Whether `path` is one of `cacheDirs` or lies in one.
bool isInCacheDir(const std::vector<std::string>& cacheDirs, const std::string& path);

// Sets `closedLater` on every create of one read that one of the next few events of the read, on
// the same watch and name, follows with IN_CLOSE_WRITE. A create whose close comes later still is
// judged on its own, as it would be without it.
void markLaterCloses(std::vector<WatchEvent>& read);

// The effect of `event` on the font watch whose watches are `watches`; nothing in `cacheDirs`
// counts. `entryFacts` is asked about the entry only for the events whose effect depends on what
// it is, and only where the rest of the read leaves that effect open. A watch is forgotten once
// its IN_IGNORED is judged, and every retired watch on a queue overflow.
Effect effectOf(Watches& watches, CountedMoves& moves, const WatchEvent& event,
                const std::vector<std::string>& cacheDirs, const EntryFactsLookup& entryFacts);

// The queue has been read to its end: events from now on were queued with the interest and the
// mask that each watch has now.
void queueDrained(Watches& watches);

}  // namespace fontpulse::platform
