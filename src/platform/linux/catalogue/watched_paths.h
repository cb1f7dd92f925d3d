// What the font watch must watch: every place whose change can change what fontconfig lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fontpulse::platform {

struct WatchedPaths {
  // Font directories with their subdirectories, existing or not: every entry in them counts, and
  // a new subdirectory is itself a font directory.
  std::vector<std::string> fontDirs;
  // Directories every entry of which is configuration: the configuration directories and the
  // user's fontconfig directory.
  std::vector<std::string> configDirs;
  // Configuration files (and directories) that fontconfig read, and the file it starts from, each
  // watched through the directory that holds it, for its own name only.
  std::vector<std::string> configFiles;
  // Where fontconfig writes its caches: never watched, and nothing in them counts, since loading
  // a configuration writes there.
  std::vector<std::string> cacheDirs;
};

// The paths of a configuration loaded now, never of the process-wide default one: a default
// configuration would keep what it read at its first use. Nothing when no configuration loads.
std::optional<WatchedPaths> watchedPaths();

}  // namespace fontpulse::platform
