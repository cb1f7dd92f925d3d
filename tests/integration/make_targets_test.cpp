// What the Makefile's targets do for someone who builds from the source tree: `make run` leaves
// standard output to the monitor's lines, `make uninstall` takes away what `make install` laid
// out and nothing else, and `make` asks only for what building needs, `make test` for the test
// tools as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/isolated_fontconfig.h"
#include "support/process.h"

namespace fontpulse::testing {
namespace {

namespace fs = std::filesystem;

// `command` run by the shell in the source tree, with `env`.
ProcessResult inSourceTree(const std::string& command, const std::vector<std::string>& env) {
  return runToCompletion(
      {"/bin/sh", "-c", std::string("cd '") + FONTPULSE_SOURCE_DIR + "' && " + command}, env);
}

std::string make(const std::string& target) {
  return std::string("make ") + target + " BUILD_DIR='" + FONTPULSE_BUILD_DIR + "'";
}

// Everything under `root`, relative to it, directories marked with a trailing slash.
std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(entry.path().lexically_relative(root).string() +
                      (entry.is_directory() ? "/" : ""));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The reader of `make run` takes one line and goes: that line is the monitor's first, the build's
// output went elsewhere, and the monitor, then make, end with status 0.
TEST(MakeTargetsTest, RunWritesOnlyTheMonitorsLinesToStandardOutput) {
  IsolatedFontconfig fontconfig;
  const fs::path status = fontconfig.root / "status";
  const ProcessResult run =
      inSourceTree("{ " + make("run") + "; echo $? >'" + status.string() + "'; } | head -n 1",
                   fontconfig.environment());
  EXPECT_EQ(run.out, kReadyLine) << "standard error:\n" << run.err;
  EXPECT_EQ(fileBytes(status), "0\n") << run.err;
}

TEST(MakeTargetsTest, UninstallRemovesWhatInstallLaidOutAndNothingElse) {
  IsolatedFontconfig scratch;
  const fs::path destdir = scratch.root / "stage";
  const std::string prefix = "/opt/fontpulse-make";
  // Another program's file in the same directories must survive.
  fs::create_directories(destdir / "opt/fontpulse-make/bin");
  std::ofstream(destdir / "opt/fontpulse-make/bin/other") << "#!/bin/sh\n";
  const std::string where = " PREFIX=" + prefix + " DESTDIR='" + destdir.string() + "'";
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                     "HOME=" + (scratch.root / "home").string()};

  const ProcessResult install = inSourceTree(make("install") + where, env);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::vector<std::string> installed = treeOf(destdir);
  for (const char* file :
       {"opt/fontpulse-make/bin/fontpulse", "opt/fontpulse-make/share/man/man1/fontpulse.1.gz",
        "opt/fontpulse-make/share/doc/fontpulse/copyright",
        "opt/fontpulse-make/share/doc/fontpulse/examples/node/watch-fonts.js"}) {
    EXPECT_NE(std::find(installed.begin(), installed.end(), file), installed.end()) << file;
  }

  const ProcessResult uninstall = inSourceTree(make("uninstall") + where, env);
  ASSERT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
  const std::vector<std::string> left{
      "opt/",
      "opt/fontpulse-make/",
      "opt/fontpulse-make/bin/",
      "opt/fontpulse-make/bin/other",
      "opt/fontpulse-make/share/",
      "opt/fontpulse-make/share/man/",
  };
  EXPECT_EQ(treeOf(destdir), left);
}

// scripts/install-deps as root on a Debian where nothing is installed yet, with apt-get, apt-cache,
// dpkg-query and id replaced by stand-ins: what it asks apt-get to install for each target.
std::string packagesInstalledFor(const std::string& mode) {
  IsolatedFontconfig scratch;
  const fs::path stubs = scratch.root / "stubs";
  const fs::path calls = scratch.root / "calls";
  fs::create_directories(stubs);
  const std::vector<std::pair<std::string, std::string>> scripts{
      {"apt-get", "echo \"$*\" >>'" + calls.string() + "'"},
      {"apt-cache", "exit 1"},
      {"dpkg-query", "exit 1"},
      {"id", "echo 0"},
  };
  for (const auto& [name, body] : scripts) {
    std::ofstream(stubs / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(stubs / name, fs::perms::owner_all);
  }
  const ProcessResult result =
      runToCompletion({std::string(FONTPULSE_SOURCE_DIR) + "/scripts/install-deps", mode},
                      {"PATH=" + stubs.string() + ":/usr/bin:/bin", "LANG=C.UTF-8"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  std::istringstream lines(fileBytes(calls));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("install ", 0) == 0) return " " + line + " ";
  }
  ADD_FAILURE() << "no apt-get install; calls:\n" << fileBytes(calls);
  return "";
}

TEST(MakeTargetsTest, BuildingInstallsOnlyWhatItNeedsAndTestingAddsTheTestTools) {
  const std::vector<std::string> building{"cmake",
                                          "make",
                                          "g++",
                                          "pkg-config",
                                          "libfontconfig-dev",
                                          "libexpat1-dev",
                                          "nlohmann-json3-dev"};
  const std::vector<std::string> testing{
      "googletest", "libgmock-dev",    "valgrind",          "wine64",
      "nodejs",     "node-typescript", "fonts-dejavu-core", "man-db"};
  // The Windows executable is cross-built: CMake, MinGW-w64 and nlohmann-json's headers.
  const std::vector<std::string> windows{"cmake", "make", "nlohmann-json3-dev",
                                         "g++-mingw-w64-x86-64-posix", "mingw-w64-x86-64-dev"};
  struct Case {
    const char* mode;
    bool tests = false;  // the tests' packages too
    std::vector<std::string> wanted{};
  };
  std::vector<std::string> packaging = building;
  packaging.push_back("dpkg-dev");
  for (const Case& target :
       {Case{.mode = "--build", .wanted = building}, Case{.mode = "--package", .wanted = packaging},
        Case{.mode = "--windows", .wanted = windows},
        Case{.mode = "", .tests = true, .wanted = packaging}}) {
    const std::string asked = packagesInstalledFor(target.mode);
    for (const std::string& package : target.wanted) {
      EXPECT_NE(asked.find(" " + package + " "), std::string::npos)
          << "'" << target.mode << "' does not install " << package << ":" << asked;
    }
    for (const std::string& package : testing) {
      EXPECT_EQ(asked.find(" " + package + " ") != std::string::npos, target.tests)
          << "'" << target.mode << "' and " << package << ":" << asked;
    }
  }
}

}  // namespace
}  // namespace fontpulse::testing
