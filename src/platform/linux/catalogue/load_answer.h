// Everything the monitor takes from one fontconfig load, which runs in a child process: the
// catalogue's names, what the load read (for the fingerprint), what the font watch must watch, and
// where the caches of the font directories are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_fingerprint.h"

namespace fontpulse::platform {

// Every place whose change can change what fontconfig lists, as the font watch watches it.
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

  bool operator==(const WatchedPaths&) const = default;
};

// The cache file that fontconfig trusts for a font directory, after the load that wrote it.
struct FontDirCache {
  std::string dir;
  std::string cacheFile;

  bool operator==(const FontDirCache&) const = default;
};

struct LoadAnswer {
  // Every family name of every font, in the order fontconfig gives them.
  std::vector<std::string> familyNames;
  CataloguePaths read;
  WatchedPaths watched;
  // Sorted by directory.
  std::vector<FontDirCache> caches;

  bool operator==(const LoadAnswer&) const = default;
};

// The bytes a child sends, and the answer they carry; nothing for bytes that are not a whole
// answer.
std::string encodedAnswer(const LoadAnswer& answer);
std::optional<LoadAnswer> decodedAnswer(std::string_view bytes);

}  // namespace fontpulse::platform
