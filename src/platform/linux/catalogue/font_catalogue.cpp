// The font catalogue: the family names that a fresh fontconfig configuration lists, loaded again
// only when something that a load reads has changed.
#include "catalogue/font_catalogue.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

#include "catalogue/catalogue_fingerprint.h"
#include "catalogue/configuration_includes.h"
#include "catalogue/configuration_search.h"
#include "catalogue/font_scan.h"
#include "catalogue/fontconfig_handles.h"
#include "platform/platform.h"
#include "system/paths.h"

namespace fontpulse::platform {
namespace {

// Longer than the coarsest timestamps kept by a file system Linux mounts (two seconds, on FAT),
// so that a change made just after a fingerprint never shares the timestamps it recorded.
constexpr std::chrono::seconds kRacyMargin{2};

// The answer of the last load, the places it read, and their fingerprint taken before it read
// them. `trusted` is false when the fingerprint cannot vouch for the answer: it did not cover
// every place the load read, some place was racily clean, or a notification came since.
struct KeptCatalogue {
  std::vector<std::string> names;
  CataloguePaths paths;
  CatalogueFingerprint fingerprint;
  bool trusted = false;
};

KeptCatalogue& keptCatalogue() {
  static KeptCatalogue kept;
  return kept;
}

void addAll(FcStrList* list, std::set<std::string>& into) {
  const FontconfigPtr<FcStrList> owned{list};
  if (!owned) return;
  while (const FcChar8* item = FcStrListNext(owned.get())) {
    into.emplace(reinterpret_cast<const char*>(item));
  }
}

// The files that name the whole configuration, and the user's own configuration, which the stock
// configuration includes only where it exists.
void addConfigurationFiles(std::set<std::string>& into) {
  for (std::string& file : startingConfigurationFiles()) into.insert(std::move(file));
  if (const std::string configHome = userConfigurationHome(); !configHome.empty()) {
    into.insert(configHome + "/fontconfig/fonts.conf");
    into.insert(configHome + "/fontconfig/conf.d");
  }
  if (const std::string home = environmentValue("HOME"); !home.empty()) {
    into.insert(home + "/.fonts.conf");
    into.insert(home + "/.fonts.conf.d");
  }
}

// Everything that loading `config` read, and would read again: its configuration files and
// directories with the directories that hold them, every place their <include> elements name
// (those that do not exist yet too), its font directories and its cache directories. Font
// directories without a valid cache were scanned file by file, and are listed so that their files
// count too.
CataloguePaths pathsReadBy(FcConfig* config) {
  std::set<std::string> paths;
  std::set<std::string> configFiles;
  addAll(FcConfigGetConfigFiles(config), configFiles);
  for (const std::string& file : configFiles) {
    paths.insert(parentOf(file));
    for (std::string& included : includedPaths(file)) paths.insert(std::move(included));
  }
  paths.insert(configFiles.begin(), configFiles.end());
  addAll(FcConfigGetConfigDirs(config), paths);
  std::set<std::string> fontDirs;
  addAll(FcConfigGetFontDirs(config), fontDirs);
  paths.insert(fontDirs.begin(), fontDirs.end());
  addAll(FcConfigGetCacheDirs(config), paths);
  addConfigurationFiles(paths);

  CataloguePaths read;
  read.paths.assign(paths.begin(), paths.end());
  for (const std::string& dir : fontDirs) {
    FcCache* cache = FcDirCacheLoad(reinterpret_cast<const FcChar8*>(dir.c_str()), config, nullptr);
    if (cache == nullptr) {
      read.listedDirs.push_back(dir);
    } else {
      FcDirCacheUnload(cache);
    }
  }
  read.environment = fontconfigEnvironment();
  return read;
}

// A new configuration, never the process-wide default: only a configuration built now validates
// each directory's cache against its mtime to the nanosecond. The fingerprint is taken first, of
// the places the previous load read, so that a change made while this load reads them is seen at
// the next call; if this load read other places, the fingerprint cannot vouch for it.
std::optional<std::vector<std::string>> loadCatalogue(KeptCatalogue& kept) {
  CatalogueFingerprint fingerprint = catalogueFingerprint(kept.paths);
  kept.trusted = false;
  refreshFontCaches();
  const FontconfigPtr<FcConfig> config{FcInitLoadConfigAndFonts()};
  if (!config) return std::nullopt;
  std::optional<std::vector<std::string>> names = familyNamesOf(config.get());
  if (!names) return std::nullopt;

  CataloguePaths read = pathsReadBy(config.get());
  kept.trusted = read == kept.paths && !fingerprintIsRacy(fingerprint, kRacyMargin);
  kept.paths = std::move(read);
  kept.fingerprint = std::move(fingerprint);
  kept.names = *names;
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> familyNamesOf(FcConfig* config) {
  const FontconfigPtr<FcPattern> pattern{FcPatternCreate()};
  const FontconfigPtr<FcObjectSet> objects{FcObjectSetBuild(FC_FAMILY, nullptr)};
  if (!pattern || !objects) return std::nullopt;
  const FontconfigPtr<FcFontSet> fonts{FcFontList(config, pattern.get(), objects.get())};
  if (!fonts) return std::nullopt;

  std::vector<std::string> names;
  for (int font = 0; font < fonts->nfont; ++font) {
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(fonts->fonts[font], FC_FAMILY, i, &family) == FcResultMatch;
         ++i) {
      names.emplace_back(reinterpret_cast<const char*>(family));
    }
  }
  return names;
}

// Every family name of every font, in the order fontconfig gives them: the kept answer while the
// fingerprint of everything the last load read still holds, else the answer of a new load.
std::optional<std::vector<std::string>> availableFontFamilyNames() {
  KeptCatalogue& kept = keptCatalogue();
  if (kept.trusted && fingerprintStillHolds(kept.fingerprint)) return kept.names;
  return loadCatalogue(kept);
}

void catalogueMayHaveChanged() { keptCatalogue().trusted = false; }

}  // namespace fontpulse::platform
