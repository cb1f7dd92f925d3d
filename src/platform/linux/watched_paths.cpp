// Asking a fresh fontconfig configuration which places it reads.
#include "watched_paths.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace fontpulse::platform {
namespace {

struct FontconfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
  void operator()(FcStrList* list) const { FcStrListDone(list); }
};
template <typename T>
using FontconfigPtr = std::unique_ptr<T, FontconfigDeleter>;

std::vector<std::string> allOf(FcStrList* list) {
  const FontconfigPtr<FcStrList> owned{list};
  std::vector<std::string> items;
  if (!owned) return items;
  while (const FcChar8* item = FcStrListNext(owned.get())) {
    items.emplace_back(reinterpret_cast<const char*>(item));
  }
  return items;
}

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
  return value != nullptr ? value : "";
}

// fontconfig reads the user's configuration from here whenever it exists, so its appearance
// matters even while no loaded configuration names it.
std::string userConfigDir() {
  const std::string configHome = environmentValue("XDG_CONFIG_HOME");
  if (!configHome.empty()) return configHome + "/fontconfig";
  const std::string home = environmentValue("HOME");
  return home.empty() ? std::string{} : home + "/.config/fontconfig";
}

// The file the whole configuration starts from, wherever fontconfig would look for it:
// FONTCONFIG_FILE as it is when absolute, else in each FONTCONFIG_PATH directory and in
// /etc/fonts. A configuration that fails to parse is not among the files a load lists, yet its
// repair is a change.
void addStartingFiles(std::vector<std::string>& into) {
  std::string file = environmentValue("FONTCONFIG_FILE");
  if (file.empty()) file = "fonts.conf";
  if (file.front() == '/') {
    into.push_back(file);
    return;
  }
  std::string searched = environmentValue("FONTCONFIG_PATH");
  searched += searched.empty() ? "/etc/fonts" : ":/etc/fonts";
  for (std::size_t start = 0; start <= searched.size();) {
    const std::size_t colon = std::min(searched.find(':', start), searched.size());
    if (colon > start) into.push_back(searched.substr(start, colon - start) + "/" + file);
    start = colon + 1;
  }
}

}  // namespace

std::optional<WatchedPaths> watchedPaths() {
  const FontconfigPtr<FcConfig> config{FcInitLoadConfigAndFonts()};
  if (!config) return std::nullopt;
  WatchedPaths paths;
  paths.fontDirs = allOf(FcConfigGetFontDirs(config.get()));
  paths.configDirs = allOf(FcConfigGetConfigDirs(config.get()));
  paths.configFiles = allOf(FcConfigGetConfigFiles(config.get()));
  addStartingFiles(paths.configFiles);
  paths.cacheDirs = allOf(FcConfigGetCacheDirs(config.get()));
  if (std::string user = userConfigDir(); !user.empty())
    paths.configDirs.push_back(std::move(user));
  return paths;
}

}  // namespace fontpulse::platform
