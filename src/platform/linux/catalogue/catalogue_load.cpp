// The load that a child makes: fontconfig's configuration and fonts, guarded against what a font
// directory can hold, and the answer drawn from it.
#include "catalogue/catalogue_load.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "catalogue/catalogue_fingerprint.h"
#include "catalogue/configuration_includes.h"
#include "catalogue/configuration_search.h"
#include "catalogue/font_dir_guards.h"
#include "catalogue/fontconfig_handles.h"
#include "catalogue/open_guard.h"
#include "system/paths.h"

namespace fontpulse::platform {
namespace {

std::vector<std::string> allOf(FcStrList* list) {
  const FontconfigPtr<FcStrList> owned{list};
  std::vector<std::string> items;
  if (!owned) return items;
  while (const FcChar8* item = FcStrListNext(owned.get())) {
    items.emplace_back(reinterpret_cast<const char*>(item));
  }
  return items;
}

std::string escapedForXml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// A rejected path is neither scanned nor descended into. False when fontconfig did not take the
// rejection (no memory): a scan would then follow the links for ever.
bool rejectPaths(FcConfig* config, const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  std::string xml = "<fontconfig><selectfont><rejectfont>";
  for (const std::string& path : paths) xml += "<glob>" + escapedForXml(path) + "</glob>";
  xml += "</rejectfont></selectfont></fontconfig>";
  return FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()),
                                        FcFalse) == FcTrue;
}

// The files that name the whole configuration, and the user's own configuration, which the stock
// configuration includes only where it exists. The file the configuration starts from counts even
// when the load did not list it: a configuration that fails to parse is not among the files a load
// lists, yet its repair is a change.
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

// Where each font directory's trusted cache is; a directory without one was read file by file.
void addCaches(FcConfig* config, const std::vector<std::string>& fontDirs, LoadAnswer& answer) {
  for (const std::string& dir : fontDirs) {
    FcChar8* cacheFile = nullptr;
    const FontconfigPtr<FcCache> cache{
        FcDirCacheLoad(reinterpret_cast<const FcChar8*>(dir.c_str()), config, &cacheFile)};
    const FontconfigPtr<FcChar8> cachePath{cacheFile};
    if (cache && cachePath) {
      answer.caches.push_back({dir, reinterpret_cast<const char*>(cachePath.get())});
    } else {
      answer.read.listedDirs.push_back(dir);
    }
  }
  std::sort(answer.caches.begin(), answer.caches.end(),
            [](const FontDirCache& a, const FontDirCache& b) { return a.dir < b.dir; });
}

// What the load lists, and the configuration files it read. fontconfig reads the user's
// configuration directory whenever it exists.
std::vector<std::string> addListed(FcConfig* config, PlacesRead& read) {
  read.fontDirs = allOf(FcConfigGetFontDirs(config));
  read.configDirs = allOf(FcConfigGetConfigDirs(config));
  read.cacheDirs = allOf(FcConfigGetCacheDirs(config));
  if (const std::string configHome = userConfigurationHome(); !configHome.empty())
    read.configDirs.push_back(configHome + "/fontconfig");
  return allOf(FcConfigGetConfigFiles(config));
}

// Everything that loading `config` read, and would read again, other than the cache directories:
// its configuration files and directories with the directories that hold them, every place their
// <include> elements name (those that do not exist yet too) and its font directories. The font
// watch covers every place that the fingerprint covers: each of these is watched by name through
// the directory that holds it, whether it exists yet or not; font and configuration directories
// are watched whole besides, so that one replaced or retargeted counts as a change too.
void addByName(const std::vector<std::string>& configFiles, PlacesRead& read) {
  std::set<std::string> paths;
  for (const std::string& file : std::set<std::string>(configFiles.begin(), configFiles.end())) {
    paths.insert(parentOf(file));
    for (std::string& included : includedPaths(file)) paths.insert(std::move(included));
  }
  paths.insert(read.configDirs.begin(), read.configDirs.end());
  paths.insert(read.fontDirs.begin(), read.fontDirs.end());
  addConfigurationFiles(paths);
  paths.erase("");
  for (const std::string& cache : read.cacheDirs) paths.erase(cache);
  paths.insert(configFiles.begin(), configFiles.end());
  read.byName.assign(paths.begin(), paths.end());
  read.environment = fontconfigEnvironment();
}

}  // namespace

std::optional<LoadAnswer> loadedCatalogue(const std::set<std::string>& staleDirs) {
  limitConfigurationFiles(true);
  const FontconfigPtr<FcConfig> config{FcInitLoadConfig()};
  limitConfigurationFiles(false);
  if (!config) return std::nullopt;
  // Before the fonts are built, the font directories are the <dir> elements, the roots of the walk.
  const FontDirGuards guards = fontDirGuards(allOf(FcConfigGetFontDirs(config.get())));
  if (!rejectPaths(config.get(), guards.loopLinks)) return std::nullopt;
  // A forced read scans the directory and writes its cache anew. A directory that cannot be
  // scanned now gives no cache, and the build below reads it as well as it can: the cache is only
  // released.
  for (const std::string& dir : staleDirs) {
    const FontconfigPtr<FcCache> rescanned{
        FcDirCacheRead(reinterpret_cast<const FcChar8*>(dir.c_str()), FcTrue, config.get())};
  }
  if (!FcConfigBuildFonts(config.get())) return std::nullopt;

  std::optional<std::vector<std::string>> names = familyNamesOf(config.get());
  if (!names) return std::nullopt;
  LoadAnswer answer;
  answer.familyNames = std::move(*names);
  addByName(addListed(config.get(), answer.read), answer.read);
  addCaches(config.get(), answer.read.fontDirs, answer);
  return answer;
}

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

}  // namespace fontpulse::platform
