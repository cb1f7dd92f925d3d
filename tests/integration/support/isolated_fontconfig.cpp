// Building and tearing down a private fontconfig for one test.
#include "support/isolated_fontconfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "support/process.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;

// Creates the directories first and writes the configuration last, because writeConfig reads
// `root`, `fonts`, `cache` and `config`.
IsolatedFontconfig::IsolatedFontconfig() {
  std::string pattern = (fs::temp_directory_path() / "fontpulse-test-XXXXXX").string();
  // mkdtemp replaces the trailing X characters inside `pattern` itself, so the string must be
  // writable and holds the real path only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root = pattern;
  fonts = root / "fonts";
  cache = root / "cache";
  config = root / "fonts.conf";
  for (const char* dir : {"fonts", "cache", "home", "xdg-config", "xdg-cache", "xdg-data"}) {
    fs::create_directories(root / dir);
  }
  writeConfig();
}

// Every file system call here takes an error_code, so a failed one does not throw out of the
// destructor.
IsolatedFontconfig::~IsolatedFontconfig() {
  std::error_code ignored;
  // A test may leave a directory unreadable; give every directory its permissions back first.
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows symbolic links, and so does permissions; without the second test a link
    // could change the mode of a directory outside `root`. The mode is restored before increment
    // tries to descend into the directory.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root, ignored);
}

void IsolatedFontconfig::writeConfig(const std::vector<fs::path>& extraFontDirs) const {
  const fs::path staged = root / ".fonts.conf.new";
  {
    // The inner block closes the stream, which flushes it, before the rename puts the file in
    // place; renaming earlier could expose a partial configuration.
    std::ofstream out(staged);
    out << "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<fontconfig>\n"
        << "  <dir>" << fonts.string() << "</dir>\n";
    for (const auto& dir : extraFontDirs) out << "  <dir>" << dir.string() << "</dir>\n";
    out << "  <cachedir>" << cache.string() << "</cachedir>\n</fontconfig>\n";
  }
  fs::rename(staged, config);
}

std::vector<std::string> IsolatedFontconfig::environment() const {
  std::vector<std::string> variables{
      "FONTCONFIG_FILE=" + config.string(),
      "FONTCONFIG_PATH=" + root.string(),
      "HOME=" + (root / "home").string(),
      "XDG_CONFIG_HOME=" + (root / "xdg-config").string(),
      "XDG_CACHE_HOME=" + (root / "xdg-cache").string(),
      "XDG_DATA_HOME=" + (root / "xdg-data").string(),
      "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",
  };
  // A sanitizer build sends its reports where the test run says, from the monitor too.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
    // A variable that is unset here is left out rather than passed on empty.
    if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
  }
  return variables;
}

void IsolatedFontconfig::adoptInThisProcess() const {
  for (const std::string& variable : environment()) {
    // Splits at the first '=' only, so a value may contain more: "ASAN_OPTIONS=a=1" sets
    // ASAN_OPTIONS to "a=1".
    const std::size_t equals = variable.find('=');
    ::setenv(variable.substr(0, equals).c_str(), variable.c_str() + equals + 1, 1);
  }
}

fs::path testFont(const std::string& name) { return fs::path(FONTPULSE_TEST_FONTS) / name; }

void installFont(const fs::path& font, const fs::path& destination) {
  // For "sans.ttf" the staged name is ".sans.ttf.part"; staying in one directory keeps the rename
  // within one file system.
  const fs::path staged =
      destination.parent_path() / ("." + destination.filename().string() + ".part");
  fs::copy_file(font, staged, fs::copy_options::overwrite_existing);
  fs::rename(staged, destination);
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> fcListFamilies(const IsolatedFontconfig& fontconfig) {
  const ProcessResult listed =
      runToCompletion({"/usr/bin/fc-list", "--format=%{family}\\n"}, fontconfig.environment());
  std::set<std::string> families;
  std::size_t start = 0;
  while (start < listed.out.size()) {
    const std::size_t end = listed.out.find('\n', start);
    // On a last line without a newline `end` is npos, and substr then takes the rest of the
    // output.
    const std::string line = listed.out.substr(start, end - start);
    // fc-list joins the names of a font that has several with commas.
    std::size_t from = 0;
    while (from <= line.size()) {
      // With no comma left, the end of the line serves as one. "Ab,Cd" gives "Ab" (0 to 2), then
      // "Cd" (3 to 5), and `from` becomes 6, past the size of 5, which ends the loop. Empty names
      // are skipped.
      const std::size_t comma = std::min(line.find(',', from), line.size());
      if (comma > from) families.insert(line.substr(from, comma - from));
      from = comma + 1;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {families.begin(), families.end()};
}

}  // namespace fontpulse::testing
