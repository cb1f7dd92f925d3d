// Taking and checking the fingerprint of what a fontconfig load reads.
#include "catalogue/catalogue_fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "catalogue/configuration_search.h"
#include "platform/posix/eintr.h"
#include "system/directory_stream.h"
#include "system/file_status.h"
#include "system/file_system_kinds.h"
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

// `inLocalDir`: the path is an entry of a directory already known to lie on local file systems,
// so only its own name and, when it is a symbolic link, where that leads are left to judge. The
// walk to it takes the components that `looks` holds as they were found.
PathState stateOf(const std::string& path, ComponentLooks& looks, bool inLocalDir = false) {
  PathState state;
  state.path = path;
  struct stat info {};
  std::optional<std::string> reached;
  if (!inLocalDir) {
    reached = localPathOf(path, &looks);
  } else if (!isOnForeignMount(path)) {
    const bool isLink =
        retryOnEintr([&] { return ::lstat(path.c_str(), &info); }) == 0 && S_ISLNK(info.st_mode);
    reached = isLink ? localPathOf(path, &looks) : path;
  }
  if (!reached) {
    state.foreign = true;
    return state;
  }
  state.reachedAs = std::move(*reached);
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

bool stillHasState(const PathState& recorded, const std::vector<Anchor>& anchors) {
  if (recorded.foreign) return false;
  if (recorded.absent || recorded.vouched) return true;
  struct stat info {};
  // A path that led through no symbolic link is looked at without following one: a link put in
  // its place since (onto a file system that may never answer) is a change, seen in its mode.
  const bool direct = recorded.reachedAs == recorded.path;
  const int error =
      recorded.anchor < 0
          ? (direct ? linkStatError(recorded.path, info) : statError(recorded.path, info))
          : statErrorAt(anchors[static_cast<std::size_t>(recorded.anchor)].fd->get(),
                        recorded.belowAnchor, info, direct ? AT_SYMLINK_NOFOLLOW : 0);
  if (error != 0 || recorded.error != 0) return error == recorded.error;
  return recorded.device == info.st_dev && recorded.inode == info.st_ino &&
         recorded.mode == info.st_mode && recorded.size == info.st_size &&
         sinceEpoch(recorded.mtime) == sinceEpoch(info.st_mtim) &&
         sinceEpoch(recorded.ctime) == sinceEpoch(info.st_ctim);
}

// The state of `path`, then, while the last one recorded cannot be stat'ed, of its parents:
// creating a missing path changes the mtime of the nearest ancestor that exists. A path already
// recorded, in `states` or in `alsoRecorded`, is not recorded twice: a parent recorded before
// learns the name of the missing entry below it, and a place recorded as a parent of missing
// places is recorded for itself from now on.
void addWithMissingAncestors(const std::string& path, std::vector<PathState>& states,
                             ComponentLooks& looks,
                             std::vector<PathState>* alsoRecorded = nullptr) {
  const auto recorded = [&](const std::string& candidate) -> PathState* {
    for (std::vector<PathState>* in : {&states, alsoRecorded}) {
      if (in == nullptr) continue;
      const auto found = std::find_if(
          in->begin(), in->end(), [&](const PathState& state) { return state.path == candidate; });
      if (found != in->end()) return &*found;
    }
    return nullptr;
  };
  if (PathState* existing = recorded(path)) {
    existing->onlyAboveMissing = false;
    return;
  }
  states.push_back(stateOf(path, looks));
  std::string below = path;
  for (std::string parent = parentOf(path); states.back().error != 0 && !parent.empty();
       below = parent, parent = parentOf(parent)) {
    const std::string missing = lastComponentOf(below);
    if (PathState* existing = recorded(parent)) {
      auto& names = existing->missingEntries;
      if (std::find(names.begin(), names.end(), missing) == names.end()) names.push_back(missing);
      break;
    }
    states.push_back(stateOf(parent, looks));
    states.back().onlyAboveMissing = true;
    states.back().missingEntries.push_back(missing);
  }
}

// The sorted names in `dir`, "." and ".." left out; nothing when it cannot be read, which its own
// state (recorded beside) then accounts for.
std::vector<std::string> entriesOf(const std::string& dir, ComponentLooks& looks) {
  if (!reachesOnlyLocalFileSystems(dir, &looks)) return {};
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

// However many directories could serve, no more descriptors than this are held.
constexpr std::size_t kMostAnchors = 32;

// The rest of a path below a directory is walked from the directory's descriptor as the whole path
// would be, unless it climbs back out of it or names the directory itself.
bool isPlainBelow(std::string_view rest) {
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t slash = std::min(rest.find('/', start), rest.size());
    const std::string_view part = rest.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::optional<std::uint64_t> mountIdOf(int dirFd, const char* path, int flags) {
  struct statx info {};
  if (retryOnEintr([&] { return ::statx(dirFd, path, flags, STATX_MNT_ID, &info); }) != 0 ||
      (info.stx_mask & STATX_MNT_ID) == 0)
    return std::nullopt;
  return info.stx_mnt_id;
}

// The directory of `state` held open, when it is still the one recorded, lies on the mount of "/",
// and its descriptor leaves the lower half of the descriptor limit to everything else.
std::shared_ptr<const UniqueFd> heldDirectory(const PathState& state, rlim_t highestFd) {
  static const std::optional<std::uint64_t> rootMount = mountIdOf(AT_FDCWD, "/", 0);
  if (!rootMount) return nullptr;
  UniqueFd fd{
      retryOnEintr([&] { return ::open(state.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); })};
  struct stat info {};
  if (!fd || static_cast<rlim_t>(fd.get()) > highestFd || ::fstat(fd.get(), &info) != 0 ||
      info.st_dev != state.device || info.st_ino != state.inode ||
      mountIdOf(fd.get(), "", AT_EMPTY_PATH) != rootMount)
    return nullptr;
  return std::make_shared<const UniqueFd>(std::move(fd));
}

// Each path of the fingerprint below one of its recorded directories is stat'ed from the nearest
// such directory that can be held.
void anchorBelowDirectories(CatalogueFingerprint& fingerprint) {
  struct Directory {
    const PathState* state;
    int anchor;  // its index in `anchors` once held; kUntried before, kUnheld when it cannot be
  };
  constexpr int kUntried = -2;
  constexpr int kUnheld = -1;
  std::map<std::string, Directory> directories;
  for (const PathState& state : fingerprint.states) {
    if (state.error == 0 && !state.absent && S_ISDIR(state.mode) && state.path != "/")
      directories.emplace(state.path, Directory{&state, kUntried});
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t highestFd = limit.rlim_cur == RLIM_INFINITY ? limit.rlim_cur : limit.rlim_cur / 2;
  for (std::vector<PathState>* states : {&fingerprint.states, &fingerprint.cacheStates}) {
    for (PathState& state : *states) {
      if (state.absent || state.foreign) continue;
      for (std::string dir = parentOf(state.path); !dir.empty(); dir = parentOf(dir)) {
        const auto found = directories.find(dir);
        if (found == directories.end()) continue;
        const std::string_view rest = std::string_view(state.path).substr(dir.size() + 1);
        if (!isPlainBelow(rest)) break;
        Directory& directory = found->second;
        if (directory.anchor == kUntried && fingerprint.anchors.size() < kMostAnchors) {
          std::shared_ptr<const UniqueFd> fd = heldDirectory(*directory.state, highestFd);
          directory.anchor = kUnheld;
          if (fd) {
            directory.anchor = static_cast<int>(fingerprint.anchors.size());
            fingerprint.anchors.push_back(Anchor{dir, std::move(fd)});
          }
        }
        if (directory.anchor >= 0) {
          state.anchor = directory.anchor;
          state.belowAnchor = rest;
        }
        break;
      }
    }
  }
}

std::vector<const char*> environmentEntries() {
  std::vector<const char*> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.push_back(*entry);
  return entries;
}

bool environmentEntriesSame(const std::vector<const char*>& entries) {
  std::size_t i = 0;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry, ++i) {
    if (i == entries.size() || entries[i] != *entry) return false;
  }
  return i == entries.size();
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
  fingerprint.foreignAt = foreignMountsGeneration();
  fingerprint.environmentEntries = environmentEntries();
  fingerprint.environment = fontconfigEnvironment();
  const std::set<std::string> paths(places.byName.begin(), places.byName.end());
  // The places share their ancestors: the walks to them look at each of those once.
  ComponentLooks looks;
  for (const std::string& path : paths) addWithMissingAncestors(path, fingerprint.states, looks);
  for (const std::string& dir : places.listedDirs) {
    addWithMissingAncestors(dir, fingerprint.states, looks);
    for (std::string entry : entriesOf(dir, looks)) {
      entry.insert(0, dir + "/");
      fingerprint.states.push_back(stateOf(entry, looks, true));
    }
  }
  retakeCacheStates(fingerprint, places);
  return fingerprint;
}

void retakeCacheStates(CatalogueFingerprint& fingerprint, const PlacesRead& places) {
  fingerprint.cacheStates.clear();
  ComponentLooks looks;
  for (const std::string& dir :
       std::set<std::string>(places.cacheDirs.begin(), places.cacheDirs.end()))
    addWithMissingAncestors(dir, fingerprint.cacheStates, looks, &fingerprint.states);
  // A parent of missing places may have learnt of one more below it, and the new states have
  // not been checked since.
  fingerprint.vouchJudged = false;
  fingerprint.cachesQuiet = false;
}

void holdAnchors(CatalogueFingerprint& fingerprint) {
  releaseAnchors(fingerprint);
  anchorBelowDirectories(fingerprint);
}

void releaseAnchors(CatalogueFingerprint& fingerprint) {
  for (std::vector<PathState>* states : {&fingerprint.states, &fingerprint.cacheStates}) {
    for (PathState& state : *states) {
      state.anchor = -1;
      state.belowAnchor.clear();
    }
  }
  fingerprint.anchors.clear();
}

// A path whose own watch could vouch for it is judged by that watch. A file system that is not
// local mounted since the paths were looked at is found, by the text of the mount points alone, on
// the way of any of them, or of where their links led: nothing is looked at again.
void vouchForWatched(CatalogueFingerprint& fingerprint, const WatchCoverage& coverage) {
  const std::uint64_t generation = coverage.generation();
  const std::uint64_t foreignGeneration = foreignMountsGeneration();
  const bool mountsMoved = fingerprint.foreignAt != foreignGeneration;
  if (fingerprint.vouchJudged && fingerprint.vouchedAt == generation && !mountsMoved) return;
  fingerprint.vouchJudged = true;
  fingerprint.vouchedAt = generation;
  fingerprint.foreignAt = foreignGeneration;
  for (std::vector<PathState>* states : {&fingerprint.states, &fingerprint.cacheStates}) {
    for (PathState& state : *states) {
      // The cache directories are vouched for by the cache watch alone.
      const bool cache = states == &fingerprint.cacheStates;
      if (!cache) state.vouched = false;
      if (state.foreign || state.absent) continue;
      if (mountsMoved && (isOnForeignMount(state.path) || isOnForeignMount(state.reachedAs))) {
        state.foreign = true;
        state.vouched = false;
        continue;
      }
      if (cache || state.error != 0) continue;
      state.vouched =
          state.onlyAboveMissing
              ? state.reachedAs == state.path && S_ISDIR(state.mode) &&
                    coverage.seesEntriesAppearIn(state.path, state.missingEntries,
                                                 fingerprint.watchesBefore)
              : coverage.seesEveryChangeOf(state.path, state.reachedAs, S_ISDIR(state.mode),
                                           fingerprint.watchesBefore);
    }
  }
}

void vouchForWatchedCaches(CatalogueFingerprint& fingerprint,
                           const std::function<bool(const std::string&)>& watched) {
  fingerprint.cachesQuiet = true;
  for (PathState& state : fingerprint.cacheStates) {
    state.vouched = state.error == 0 && !state.absent && !state.foreign &&
                    state.reachedAs == state.path && S_ISDIR(state.mode) && watched(state.path);
  }
}

void cachesMayHaveChanged(CatalogueFingerprint& fingerprint) {
  fingerprint.cachesQuiet = false;
  for (PathState& state : fingerprint.cacheStates) state.vouched = false;
}

bool fingerprintStillHolds(const CatalogueFingerprint& fingerprint) {
  if (fingerprint.environment.size() != kEnvironmentNames.size()) return false;
  if (!environmentEntriesSame(fingerprint.environmentEntries)) {
    for (std::size_t i = 0; i < kEnvironmentNames.size(); ++i) {
      if (fingerprint.environment[i] != environmentValue(kEnvironmentNames[i])) return false;
    }
  }
  // An anchor's own state is among those checked: when its path leads elsewhere now, the check
  // fails whatever was found below its descriptor.
  const auto holds = [&](const PathState& state) {
    return stillHasState(state, fingerprint.anchors);
  };
  return std::all_of(fingerprint.states.begin(), fingerprint.states.end(), holds) &&
         std::all_of(fingerprint.cacheStates.begin(), fingerprint.cacheStates.end(), holds);
}

bool fingerprintIsRacy(const CatalogueFingerprint& fingerprint, std::chrono::nanoseconds margin) {
  const std::chrono::nanoseconds trustedBefore = sinceEpoch(fingerprint.takenAt) - margin;
  return std::any_of(fingerprint.states.begin(), fingerprint.states.end(),
                     [&](const PathState& state) {
                       return state.error == 0 && !state.foreign &&
                              (sinceEpoch(state.mtime) >= trustedBefore ||
                               sinceEpoch(state.ctime) >= trustedBefore);
                     });
}

}  // namespace fontpulse::platform
