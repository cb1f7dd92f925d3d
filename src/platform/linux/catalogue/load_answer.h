// Everything the monitor takes from one fontconfig load, which runs in a child process: the
// catalogue's names, the places it read (which the fingerprint stats and the font watch watches),
// and where the caches of the font directories are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/places_read.h"

namespace fontpulse::platform {

// The cache file that fontconfig trusts for a font directory, after the load that wrote it.
struct FontDirCache {
  std::string dir;
  std::string cacheFile;

  bool operator==(const FontDirCache&) const = default;
};

struct LoadAnswer {
  // Every family name of every font, in the order fontconfig gives them.
  std::vector<std::string> familyNames;
  PlacesRead read;
  // Sorted by directory.
  std::vector<FontDirCache> caches;

  bool operator==(const LoadAnswer&) const = default;
};

// The bytes a child sends, and the answer they carry; nothing for bytes that are not a whole
// answer.
std::string encodedAnswer(const LoadAnswer& answer);
std::optional<LoadAnswer> decodedAnswer(std::string_view bytes);

}  // namespace fontpulse::platform
