// The state, as stat(2) sees it, of everything a fresh fontconfig load reads: when it is the same
// as before a load, a new load would read the same bytes and give the same answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "catalogue/places_read.h"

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
};

struct CatalogueFingerprint {
  std::vector<PathState> states;
  // The cache directories (with their missing ancestors, when not already in `states`): a load
  // writes there, so their state is taken again once it ends, and their timestamps, which that
  // load has just set, make no fingerprint racy.
  std::vector<PathState> cacheStates;
  std::vector<std::string> environment;
  // The file-system clock when the first path was stat'ed.
  std::timespec takenAt{};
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

// Whether every path in `fingerprint` still has the state it had and the environment is the same.
// It allocates nothing and stats each path once, absent ones not at all: it runs at every idle
// poll.
bool fingerprintStillHolds(const CatalogueFingerprint& fingerprint);

// A path other than a cache directory changed within `margin` of the fingerprint (or after it) is
// racily clean: a change made after the stat may have left the same timestamps, on file systems
// that keep them coarsely, so the fingerprint cannot vouch for it.
bool fingerprintIsRacy(const CatalogueFingerprint& fingerprint, std::chrono::nanoseconds margin);

}  // namespace fontpulse::platform
