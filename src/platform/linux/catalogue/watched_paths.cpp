// Asking a fresh fontconfig configuration which places it reads.
#include "catalogue/watched_paths.h"

#include "catalogue/configuration_search.h"
#include "catalogue/font_scan.h"
#include "catalogue/fontconfig_handles.h"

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

// fontconfig reads the user's configuration from here whenever it exists, so its appearance
// matters even while no loaded configuration names it.
std::string userConfigDir() {
  const std::string configHome = userConfigurationHome();
  return configHome.empty() ? std::string{} : configHome + "/fontconfig";
}

}  // namespace

std::optional<WatchedPaths> watchedPaths() {
  refreshFontCaches();
  const FontconfigPtr<FcConfig> config{FcInitLoadConfigAndFonts()};
  if (!config) return std::nullopt;
  WatchedPaths paths;
  paths.fontDirs = allOf(FcConfigGetFontDirs(config.get()));
  paths.configDirs = allOf(FcConfigGetConfigDirs(config.get()));
  paths.configFiles = allOf(FcConfigGetConfigFiles(config.get()));
  // The file the configuration starts from is watched even when this load did not list it: a
  // configuration that fails to parse is not among the files a load lists, yet its repair is a
  // change.
  for (std::string& file : startingConfigurationFiles())
    paths.configFiles.push_back(std::move(file));
  paths.cacheDirs = allOf(FcConfigGetCacheDirs(config.get()));
  if (std::string user = userConfigDir(); !user.empty())
    paths.configDirs.push_back(std::move(user));
  return paths;
}

}  // namespace fontpulse::platform
