// Taking and checking the fingerprint of what a fontconfig load reads.
#include "catalogue/catalogue_fingerprint.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "catalogue/configuration_search.h"
#include "system/directory_stream.h"
#include "system/file_status.h"
#include "system/paths.h"
#include "system/time_values.h"

namespace fontpulse::platform {
namespace {

// Where fontconfig looks for its configuration, its fonts and its caches, and what decides how it
// validates a cache. The locale plays no part in which fonts are listed.
constexpr std::array kEnvironmentNames = {
    "FONTCONFIG_FILE",  "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME",
    "XDG_CONFIG_HOME",  "XDG_CACHE_HOME",  "XDG_DATA_HOME",      "XDG_DATA_DIRS",
    "SOURCE_DATE_EPOCH"};

PathState stateOf(const std::string& path) {
  PathState state;
  state.path = path;
  struct stat info {};
  state.error = statError(path, info);
  if (state.error == ENOENT) {
    state.absent =
        retryOnEintr([&] { return ::lstat(path.c_str(), &info); }) != 0 && errno == ENOENT;
  }
  if (state.error != 0) return state;
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.mode = info.st_mode;
  state.size = info.st_size;
  state.mtime = info.st_mtim;
  state.ctime = info.st_ctim;
  return state;
}

bool stillHasState(const PathState& recorded) {
  if (recorded.absent) return true;
  struct stat info {};
  const int error = statError(recorded.path, info);
  if (error != 0 || recorded.error != 0) return error == recorded.error;
  return recorded.device == info.st_dev && recorded.inode == info.st_ino &&
         recorded.mode == info.st_mode && recorded.size == info.st_size &&
         sinceEpoch(recorded.mtime) == sinceEpoch(info.st_mtim) &&
         sinceEpoch(recorded.ctime) == sinceEpoch(info.st_ctim);
}

// The state of `path`, then, while the last one recorded cannot be stat'ed, of its parents:
// creating a missing path changes the mtime of the nearest ancestor that exists. A parent already
// recorded for another missing path, in `states` or in `alsoRecorded`, is not recorded twice.
void addWithMissingAncestors(const std::string& path, std::vector<PathState>& states,
                             const std::vector<PathState>& alsoRecorded = {}) {
  const auto isRecorded = [&](const std::string& candidate) {
    const auto named = [&](const PathState& state) { return state.path == candidate; };
    return std::any_of(states.begin(), states.end(), named) ||
           std::any_of(alsoRecorded.begin(), alsoRecorded.end(), named);
  };
  if (isRecorded(path)) return;
  states.push_back(stateOf(path));
  for (std::string parent = parentOf(path); states.back().error != 0 && !parent.empty();
       parent = parentOf(parent)) {
    if (isRecorded(parent)) break;
    states.push_back(stateOf(parent));
  }
}

// The sorted names in `dir`, "." and ".." left out; nothing when it cannot be read, which its own
// state (recorded beside) then accounts for.
std::vector<std::string> entriesOf(const std::string& dir) {
  const DirectoryStream stream = openedDirectory(dir);
  if (!stream) return {};
  std::vector<std::string> names;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread, and each stream is its own.
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::timespec fileSystemClock() {
  // Inode timestamps are taken from the coarse clock: reading the precise one instead could give
  // a moment later than the timestamp of a change made after it.
  std::timespec now{};
  // The clock always exists and `now` is valid: the call cannot fail.
  (void)::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

}  // namespace

std::vector<std::string> fontconfigEnvironment() {
  std::vector<std::string> values;
  values.reserve(kEnvironmentNames.size());
  for (const char* name : kEnvironmentNames) values.emplace_back(environmentValue(name));
  return values;
}

CatalogueFingerprint catalogueFingerprint(const PlacesRead& places) {
  CatalogueFingerprint fingerprint;
  fingerprint.takenAt = fileSystemClock();
  fingerprint.environment = fontconfigEnvironment();
  const std::set<std::string> paths(places.byName.begin(), places.byName.end());
  for (const std::string& path : paths) addWithMissingAncestors(path, fingerprint.states);
  for (const std::string& dir : places.listedDirs) {
    addWithMissingAncestors(dir, fingerprint.states);
    for (std::string entry : entriesOf(dir)) {
      entry.insert(0, dir + "/");
      fingerprint.states.push_back(stateOf(entry));
    }
  }
  retakeCacheStates(fingerprint, places);
  return fingerprint;
}

void retakeCacheStates(CatalogueFingerprint& fingerprint, const PlacesRead& places) {
  fingerprint.cacheStates.clear();
  for (const std::string& dir :
       std::set<std::string>(places.cacheDirs.begin(), places.cacheDirs.end()))
    addWithMissingAncestors(dir, fingerprint.cacheStates, fingerprint.states);
}

bool fingerprintStillHolds(const CatalogueFingerprint& fingerprint) {
  if (fingerprint.environment.size() != kEnvironmentNames.size()) return false;
  for (std::size_t i = 0; i < kEnvironmentNames.size(); ++i) {
    if (fingerprint.environment[i] != environmentValue(kEnvironmentNames[i])) return false;
  }
  return std::all_of(fingerprint.states.begin(), fingerprint.states.end(), stillHasState) &&
         std::all_of(fingerprint.cacheStates.begin(), fingerprint.cacheStates.end(), stillHasState);
}

bool fingerprintIsRacy(const CatalogueFingerprint& fingerprint, std::chrono::nanoseconds margin) {
  const std::chrono::nanoseconds trustedBefore = sinceEpoch(fingerprint.takenAt) - margin;
  return std::any_of(fingerprint.states.begin(), fingerprint.states.end(),
                     [&](const PathState& state) {
                       return state.error == 0 && (sinceEpoch(state.mtime) >= trustedBefore ||
                                                   sinceEpoch(state.ctime) >= trustedBefore);
                     });
}

}  // namespace fontpulse::platform
