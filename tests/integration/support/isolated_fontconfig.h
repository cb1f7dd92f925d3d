// A private fontconfig in a temporary directory: its own configuration file, font directory,
// cache directory, HOME and XDG directories, so that a test sees only the fonts it puts there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fontpulse::testing {

struct IsolatedFontconfig {
  IsolatedFontconfig();
  ~IsolatedFontconfig();
  IsolatedFontconfig(const IsolatedFontconfig&) = delete;
  IsolatedFontconfig& operator=(const IsolatedFontconfig&) = delete;

  std::filesystem::path root;    // the temporary directory, removed with everything in it
  std::filesystem::path fonts;   // the configured font directory
  std::filesystem::path cache;   // fontconfig's cache directory
  std::filesystem::path config;  // the FONTCONFIG_FILE

  // Rewrites the configuration file with `fonts` and `extraFontDirs` as <dir> elements. The new
  // file is written beside the old one and renamed over it, as editors save.
  void writeConfig(const std::vector<std::filesystem::path>& extraFontDirs = {}) const;

  // The environment of a process that must see this fontconfig and nothing else.
  std::vector<std::string> environment() const;

  // Points this process's own environment at this fontconfig, for tests that call the catalogue
  // in-process.
  void adoptInThisProcess() const;
};

// A font file of the test fonts, which come from the DejaVu packages that scripts/install-deps
// installs (fonts-dejavu-core, fonts-dejavu-extra and, since Debian 13, fonts-dejavu-mono), such
// as "DejaVuSans.ttf".
std::filesystem::path testFont(const std::string& name);

// Places a complete copy of `font` at `destination`: written under a hidden temporary name in the
// same directory and renamed into place, as font installers do.
void installFont(const std::filesystem::path& font, const std::filesystem::path& destination);

// Every byte of the file at `path`; "" when it cannot be read.
std::string fileBytes(const std::filesystem::path& path);

// The sorted, de-duplicated family names that fc-list reports in `fontconfig`'s environment.
std::vector<std::string> fcListFamilies(const IsolatedFontconfig& fontconfig);

}  // namespace fontpulse::testing
