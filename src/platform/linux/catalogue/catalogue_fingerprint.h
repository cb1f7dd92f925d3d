// The state, as stat(2) sees it, of everything a fresh fontconfig load reads: when it is the same
// as before a load, a new load would read the same bytes and give the same answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/places_read.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {

// What stat(2) said of one path. A path that cannot be stat'ed keeps only its errno; a missing
// path is followed by the state of its parents up to the nearest one that exists, whose mtime
// changes when the missing one is created.
struct PathState {
  std::string path;
  int error = 0;
  // Not there at all, not even as a dangling symbolic link: the state of its parent, recorded as
  // well, changes when it appears, so the path itself need not be stat'ed again.
  bool absent = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  std::timespec mtime{};
  std::timespec ctime{};
  // Set when the path is stat'ed through the descriptor of a recorded directory above it (its
  // index in the fingerprint's `anchors`), by `belowAnchor`, the rest of the path.
  int anchor = -1;
  std::string belowAnchor;
  // It lies on a file system that is not local (FUSE, a network mount), or is reached through
  // one: it is never stat'ed by the monitor itself, which such a file system could hold for ever,
  // and the fingerprint never vouches for it: a load, in its own process, reads it again.
  bool foreign = false;
  // Where the path leads, every symbolic link on its way replaced by its target, when it was
  // recorded: where a file system mounted since would be met, and where a watch vouches for a
  // link's target.
  std::string reachedAs;
  // A watch that was in place before the fingerprint was taken reports every change of it: it
  // need not be stat'ed.
  bool vouched = false;
  // Recorded only as the nearest existing directory above places that do not exist, and these
  // the names of its entries on their way: all that matters of it is that none of them appears
  // and that it stays where it is, which a watch of its own that names them reports.
  bool onlyAboveMissing = false;
  std::vector<std::string> missingEntries;
};

// What the font watch sees: `generation` changes whenever its watches change;
// `sequence` counts the watches it has ever added; `seesEveryChangeOf(path, reachedAs, directory,
// upTo)` is whether the first `upTo` watches report every change that stat(2) could see of
// `path`, which leads to `reachedAs`; `seesEntriesAppearIn(dir, names, upTo)` is whether one of
// them, on the directory `dir` itself, reports each of `names` appearing in it and `dir` being
// moved or removed.
struct WatchCoverage {
  std::function<std::uint64_t()> generation;
  std::function<std::uint64_t()> sequence;
  std::function<bool(const std::string&, const std::string&, bool, std::uint64_t)>
      seesEveryChangeOf;
  std::function<bool(const std::string&, const std::vector<std::string>&, std::uint64_t)>
      seesEntriesAppearIn;
};

// A recorded directory that other recorded paths lie below, held open (O_PATH) so that they are
// stat'ed from it, by the rest of their path, instead of walking the shared part again: that walk
// is most of what an idle check costs. Its own state, which is checked too, shows whether its path
// still leads to it, and the descriptor keeps its inode number from being reused meanwhile. Only
// directories on the mount of "/" are held, so that no file system is ever kept from unmounting,
// and only between loads.
struct Anchor {
  std::string path;
  std::shared_ptr<const UniqueFd> fd;
};

struct CatalogueFingerprint {
  std::vector<PathState> states;
  // The cache directories (with their missing ancestors, when not already in `states`): a load
  // writes there, so their state is taken again once it ends, and their timestamps, which that
  // load has just set, make no fingerprint racy.
  std::vector<PathState> cacheStates;
  std::vector<Anchor> anchors;
  std::vector<std::string> environment;
  // The entries of the process's environment when `environment` was read. Only the process
  // itself changes its environment, through setenv, putenv, unsetenv or clearenv, and each of
  // those changes the entries it holds: while they are the same, so are the values.
  std::vector<const char*> environmentEntries;
  // The file-system clock when the first path was stat'ed.
  std::timespec takenAt{};
  // The watches that were in place when it was taken, the generation of the coverage that
  // `vouched` was last judged at, and that of the mounts of file systems that are not local when
  // `foreign` was.
  std::uint64_t watchesBefore = 0;
  std::uint64_t vouchedAt = 0;
  bool vouchJudged = false;
  std::uint64_t foreignAt = 0;
  // The cache states held at the last check, and the cache watch has heard nothing since: those
  // it watches need no look.
  bool cachesQuiet = false;
};

// The names of the environment variables that change what a load reads, and their values now
// ("" for an unset one).
std::vector<std::string> fontconfigEnvironment();

// Stats every place of `places` watched by name, every cache directory, every entry of each listed
// directory and the nearest existing ancestor of each missing path, in a fixed order.
CatalogueFingerprint catalogueFingerprint(const PlacesRead& places);

// Takes the state of the cache directories of `places` again, for a fingerprint taken before a
// load that may have written them.
void retakeCacheStates(CatalogueFingerprint& fingerprint, const PlacesRead& places);

// Holds the anchors of `fingerprint` open, as many as it may, for the checks that follow; without
// them every path is stat'ed whole. A load, which needs descriptors of its own, releases them
// first.
void holdAnchors(CatalogueFingerprint& fingerprint);
void releaseAnchors(CatalogueFingerprint& fingerprint);

// Judges again which paths of `fingerprint` a watch vouches for when the coverage changed since it
// last did, and which lie on file systems that are not local when such a file system was mounted
// or unmounted since.
void vouchForWatched(CatalogueFingerprint& fingerprint, const WatchCoverage& coverage);

// After a check that found every path as it was: the cache directories for which `watched(dir)`
// is true are not stat'ed again until cachesMayHaveChanged.
void vouchForWatchedCaches(CatalogueFingerprint& fingerprint,
                           const std::function<bool(const std::string&)>& watched);

// The cache watch heard something: every cache directory is stat'ed at the next check.
void cachesMayHaveChanged(CatalogueFingerprint& fingerprint);

// Whether every path in `fingerprint` still has the state it had and the environment is the same.
// It allocates nothing and stats each path once, absent and vouched ones not at all, those below
// an anchor from it: it runs at every idle poll. A fingerprint with a path on a file system that
// is not local never holds.
bool fingerprintStillHolds(const CatalogueFingerprint& fingerprint);

// A path other than a cache directory changed within `margin` of the fingerprint (or after it) is
// racily clean: a change made after the stat may have left the same timestamps, on file systems
// that keep them coarsely, so the fingerprint cannot vouch for it.
bool fingerprintIsRacy(const CatalogueFingerprint& fingerprint, std::chrono::nanoseconds margin);

}  // namespace fontpulse::platform
