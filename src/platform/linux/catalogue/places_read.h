// Every place whose change can change what a fontconfig load lists: what the font watch watches
// and what the catalogue's fingerprint stats, in one model that one load gives.
#pragma once

#include <string>
#include <vector>

namespace fontpulse::platform {

struct PlacesRead {
  // Font directories with their subdirectories, existing or not: every entry in them counts, and
  // a new subdirectory is itself a font directory.
  std::vector<std::string> fontDirs;
  // Directories every entry of which is configuration: the configuration directories and the
  // user's fontconfig directory.
  std::vector<std::string> configDirs;
  // Every place other than a cache directory whose own state counts, existing or not, sorted: the
  // configuration files and directories that fontconfig read with the directories that hold them,
  // the file it starts from, every place their <include> elements name, and the font and
  // configuration directories themselves. Each is watched through the directory that holds it,
  // for its own name only, so that one replaced or retargeted counts too.
  std::vector<std::string> byName;
  // Where fontconfig writes its caches: stat'ed, never watched, and nothing in them counts, since
  // loading a configuration writes there.
  std::vector<std::string> cacheDirs;
  // Directories whose fonts a load read itself because no valid cache describes them: each entry
  // in them counts too, since a font rewritten in place changes no directory.
  std::vector<std::string> listedDirs;
  // The values of the environment variables that a load consults, in a fixed order.
  std::vector<std::string> environment;

  bool operator==(const PlacesRead&) const = default;
};

// Whether the fingerprints of `a` and `b` stat the same paths and look at the same environment.
inline bool fingerprintSame(const PlacesRead& a, const PlacesRead& b) {
  return a.byName == b.byName && a.cacheDirs == b.cacheDirs && a.listedDirs == b.listedDirs &&
         a.environment == b.environment;
}

}  // namespace fontpulse::platform
