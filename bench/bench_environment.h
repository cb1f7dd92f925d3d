// The private fontconfig that a benchmark runs against: a directory made by run_bench.py, holding
// a home, XDG directories and, for the synthetic catalogues, their own fonts.conf. Without a
// fonts.conf the stock configuration applies, with the private home's user directories.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fontpulse::bench {

// The environment variables that point fontconfig at `root`, as NAME=value.
inline std::vector<std::string> catalogueEnvironment(const std::filesystem::path& root) {
  std::vector<std::string> variables{
      "HOME=" + (root / "home").string(),
      "XDG_CONFIG_HOME=" + (root / "xdg-config").string(),
      "XDG_CACHE_HOME=" + (root / "xdg-cache").string(),
      "XDG_DATA_HOME=" + (root / "xdg-data").string(),
  };
  if (std::filesystem::exists(root / "fonts.conf")) {
    variables.push_back("FONTCONFIG_FILE=" + (root / "fonts.conf").string());
  }
  return variables;
}

// Points this process at `root`.
inline void adoptCatalogue(const std::filesystem::path& root) {
  ::unsetenv("FONTCONFIG_FILE");
  ::unsetenv("FONTCONFIG_PATH");
  for (const std::string& variable : catalogueEnvironment(root)) {
    const std::size_t equals = variable.find('=');
    ::setenv(variable.substr(0, equals).c_str(), variable.c_str() + equals + 1, 1);
  }
}

}  // namespace fontpulse::bench
