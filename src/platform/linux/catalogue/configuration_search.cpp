// Resolving configuration file names against HOME, FONTCONFIG_PATH and /etc/fonts.
#include "catalogue/configuration_search.h"

#include <algorithm>
#include <cstdlib>

namespace fontpulse::platform {

const char* environmentValue(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
  return value != nullptr ? value : "";
}

std::string userConfigurationHome() {
  const std::string configHome = environmentValue("XDG_CONFIG_HOME");
  if (!configHome.empty()) return configHome;
  const std::string home = environmentValue("HOME");
  return home.empty() ? std::string{} : home + "/.config";
}

std::vector<std::string> configurationFileCandidates(const std::string& name) {
  if (name.empty()) return {};
  if (name.front() == '~') {
    const std::string home = environmentValue("HOME");
    if (home.empty()) return {};
    return {home + name.substr(1)};
  }
  if (name.front() == '/') return {name};
  std::vector<std::string> candidates;
  std::string searched = environmentValue("FONTCONFIG_PATH");
  searched += searched.empty() ? "/etc/fonts" : ":/etc/fonts";
  for (std::size_t start = 0; start <= searched.size();) {
    const std::size_t colon = std::min(searched.find(':', start), searched.size());
    if (colon > start) candidates.push_back(searched.substr(start, colon - start) + "/" + name);
    start = colon + 1;
  }
  return candidates;
}

std::vector<std::string> startingConfigurationFiles() {
  const std::string file = environmentValue("FONTCONFIG_FILE");
  return configurationFileCandidates(file.empty() ? "fonts.conf" : file);
}

}  // namespace fontpulse::platform
