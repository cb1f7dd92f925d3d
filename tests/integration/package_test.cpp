// What reaches a user's machine: the Debian package built from this tree, unpacked into a private
// root and its binary run there, its manual page, its licence and the version in its binary, and
// `cmake --install` under another prefix and DESTDIR, which is what `make install` runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/isolated_fontconfig.h"
#include "support/process.h"

namespace fontpulse::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kToolEnvironment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

// A directory of its own under the temporary directory, removed with everything in it.
struct ScratchDirectory {
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "fontpulse-package-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  fs::path path;
};

std::string run(const std::vector<std::string>& argv,
                const std::vector<std::string>& env = kToolEnvironment) {
  const ProcessResult result = runToCompletion(argv, env);
  EXPECT_EQ(result.status, 0) << argv.front() << " failed:\n" << result.out << result.err;
  return result.out;
}

// The monitor at `binary`, in a private fontconfig: it starts, reports a font added, and ends
// cleanly when its reader goes.
void expectWorkingMonitor(const fs::path& binary) {
  IsolatedFontconfig fontconfig;
  MonitorOptions options;
  options.binary = binary.string();
  MonitorProcess monitor(fontconfig.environment(), options);
  monitor.expectReady();
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "DejaVuSans.ttf");
  const auto line = monitor.readLine(milliseconds(5'000));
  ASSERT_TRUE(line.has_value()) << "no line after a font was added";
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  expectCleanExitOnceReaderGoes(monitor);
}

// The package is built once for the whole suite, into a scratch directory of its own.
struct PackageTest : ::testing::Test {
  static void SetUpTestSuite() {
    scratch = new ScratchDirectory;
    run({FONTPULSE_CPACK, "-G", "DEB", "--config",
         std::string(FONTPULSE_BUILD_DIR) + "/CPackConfig.cmake", "-B", scratch->path.string()});
    for (const auto& entry : fs::directory_iterator(scratch->path)) {
      if (entry.path().extension() == ".deb") package = entry.path();
    }
    root = scratch->path / "root";
    if (!package.empty()) run({"/usr/bin/dpkg-deb", "-x", package.string(), root.string()});
  }
  static void TearDownTestSuite() { delete scratch; }
  void SetUp() override { ASSERT_FALSE(package.empty()) << "cpack made no .deb"; }

  static std::string field(const char* name) {
    std::string value = run({"/usr/bin/dpkg-deb", "--field", package.string(), name});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static inline ScratchDirectory* scratch = nullptr;
  static inline fs::path package;
  static inline fs::path root;  // the package unpacked
};

TEST_F(PackageTest, DeclaresItsNameVersionAndRuntimeDependencies) {
  std::string architecture = run({"/usr/bin/dpkg", "--print-architecture"});
  architecture.pop_back();
  EXPECT_EQ(package.filename().string(),
            std::string("fontpulse_") + FONTPULSE_VERSION + "_" + architecture + ".deb");
  EXPECT_EQ(field("Package"), "fontpulse");
  EXPECT_EQ(field("Version"), FONTPULSE_VERSION);
  EXPECT_EQ(field("Architecture"), architecture);
  const std::string depends = field("Depends");
  for (const char* library : {"libfontconfig1 (>= ", "libc6 (>= ", "libstdc++6"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from " << depends;
  }
}

// Everything under /usr, owned by root, with the binary, its page and the examples executable.
TEST_F(PackageTest, InstallsOnlyUnderUsrAsRoot) {
  std::istringstream listing(run({"/usr/bin/dpkg-deb", "--contents", package.string()}));
  std::vector<std::string> files;
  for (std::string line; std::getline(listing, line);) {
    std::istringstream columns(line);
    std::string mode, owner, size, date, time, path;
    columns >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    EXPECT_EQ(path.rfind("./usr/", 0), 0u) << line;
    EXPECT_EQ(path.find("/local/"), std::string::npos) << line;
    if (mode.front() == '-') files.push_back(mode.substr(0, 4) + " " + path);
  }
  for (const char* expected :
       {"-rwx ./usr/bin/fontpulse", "-rw- ./usr/share/man/man1/fontpulse.1.gz",
        "-rw- ./usr/share/doc/fontpulse/README.md", "-rw- ./usr/share/doc/fontpulse/copyright",
        "-rwx ./usr/share/doc/fontpulse/examples/node/watch-fonts.js",
        "-rw- ./usr/share/doc/fontpulse/examples/node/node_modules/fontpulse/index.js",
        "-rwx ./usr/share/doc/fontpulse/examples/python/watch_fonts.py",
        "-rwx ./usr/share/doc/fontpulse/examples/shell/watch-fonts.sh"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << expected;
  }
}

TEST_F(PackageTest, UnpackedBinaryRuns) { expectWorkingMonitor(root / "usr/bin/fontpulse"); }

// The package note, as readelf shows it, of `binary` once stripped as Debian's dh_strip strips an
// executable (the .comment and .note sections removed); empty when readelf shows none.
std::string packageNoteAfterDebianStrip(const fs::path& binary) {
  ScratchDirectory scratch;
  const fs::path copy = scratch.path / "fontpulse";
  fs::copy_file(binary, copy);
  run({"/usr/bin/strip", "--remove-section=.comment", "--remove-section=.note", copy.string()});
  std::istringstream notes(run({"/usr/bin/readelf", "--notes", copy.string()}));
  for (std::string line; std::getline(notes, line);) {
    const std::size_t at = line.find("Packaging Metadata: ");
    if (at != std::string::npos) return line.substr(at + 20);
  }
  return "";
}

// The version must survive the packager's strip, of the binary built here and of the package's,
// which CPack stripped already.
TEST_F(PackageTest, VersionSurvivesDebianStripInThePackageNote) {
  const std::string expected =
      std::string(R"({"type":"deb","name":"fontpulse","version":")") + FONTPULSE_VERSION + "\"}";
  EXPECT_EQ(packageNoteAfterDebianStrip(FONTPULSE_BINARY), expected);
  EXPECT_EQ(packageNoteAfterDebianStrip(root / "usr/bin/fontpulse"), expected);
  // What lintian calls unneeded is gone from the package's binary.
  const std::string sections =
      run({"/usr/bin/readelf", "-S", (root / "usr/bin/fontpulse").string()});
  EXPECT_EQ(sections.find(" .comment "), std::string::npos) << sections;
}

// The changelog that Debian's policy asks of a package, its latest entry this version.
TEST_F(PackageTest, ChangelogNamesThisVersionFirst) {
  const std::string changelog =
      run({"/usr/bin/zcat", (root / "usr/share/doc/fontpulse/changelog.gz").string()});
  EXPECT_EQ(changelog.rfind(std::string("fontpulse (") + FONTPULSE_VERSION + ") ", 0), 0u)
      << changelog;
}

// The licence, in the machine-readable form of Debian's copyright files, with the MIT terms.
TEST_F(PackageTest, CopyrightFileStatesTheMitLicenceMachineReadably) {
  const std::string copyright = fileBytes(root / "usr/share/doc/fontpulse/copyright");
  EXPECT_EQ(copyright.rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0u)
      << copyright;
  for (const char* line : {"\nFiles: *\nCopyright: 2026 the fontpulse authors\nLicense: Expat\n",
                           "\nLicense: Expat\n Permission is hereby granted, free of charge,",
                           "\n .\n THE SOFTWARE IS PROVIDED \"AS IS\""}) {
    EXPECT_NE(copyright.find(line), std::string::npos) << line << " not in\n" << copyright;
  }
}

// man renders the page with groff's warnings on: a malformed request would show on standard error.
TEST_F(PackageTest, ManualPageRendersCleanlyAndNamesTheInstalledExamples) {
  const fs::path page = root / "usr/share/man/man1/fontpulse.1.gz";
  const ProcessResult shown = runToCompletion(
      {"/usr/bin/man", "--warnings", "-l", page.string()},
      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, "");
  const std::vector<std::string> texts{"SYNOPSIS",
                                       "EXIT STATUS",
                                       "ENVIRONMENT",
                                       "{\"type\":\"ready\"}",
                                       "FONTCONFIG_FILE",
                                       "/usr/share/doc/fontpulse/examples/",
                                       std::string("\"version\":\"") + FONTPULSE_VERSION};
  for (const std::string& text : texts) {
    EXPECT_NE(shown.out.find(text), std::string::npos) << text << " not in\n" << shown.out;
  }
}

TEST(InstallTest, HonoursPrefixAndDestdir) {
  ScratchDirectory destdir;
  const std::string prefix = "/opt/fontpulse-test";
  std::vector<std::string> env = kToolEnvironment;
  env.push_back("DESTDIR=" + destdir.path.string());
  run({FONTPULSE_CMAKE, "--install", FONTPULSE_BUILD_DIR, "--prefix", prefix}, env);

  std::vector<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(destdir.path)) {
    if (!entry.is_directory()) installed.push_back(entry.path().lexically_relative(destdir.path));
  }
  std::sort(installed.begin(), installed.end());
  const std::vector<std::string> expected{
      "opt/fontpulse-test/bin/fontpulse",
      "opt/fontpulse-test/share/doc/fontpulse/README.md",
      "opt/fontpulse-test/share/doc/fontpulse/changelog.gz",
      "opt/fontpulse-test/share/doc/fontpulse/copyright",
      "opt/fontpulse-test/share/doc/fontpulse/examples/node/node_modules/fontpulse/LICENSE",
      "opt/fontpulse-test/share/doc/fontpulse/examples/node/node_modules/fontpulse/README.md",
      "opt/fontpulse-test/share/doc/fontpulse/examples/node/node_modules/fontpulse/index.d.ts",
      "opt/fontpulse-test/share/doc/fontpulse/examples/node/node_modules/fontpulse/index.js",
      "opt/fontpulse-test/share/doc/fontpulse/examples/node/node_modules/fontpulse/index.mjs",
      "opt/fontpulse-test/share/doc/fontpulse/examples/node/node_modules/fontpulse/package.json",
      "opt/fontpulse-test/share/doc/fontpulse/examples/node/watch-fonts.js",
      "opt/fontpulse-test/share/doc/fontpulse/examples/python/watch_fonts.py",
      "opt/fontpulse-test/share/doc/fontpulse/examples/shell/watch-fonts.sh",
      "opt/fontpulse-test/share/man/man1/fontpulse.1.gz",
  };
  EXPECT_EQ(installed, expected);

  const std::string page =
      run({"/usr/bin/zcat",
           (destdir.path / "opt/fontpulse-test/share/man/man1/fontpulse.1.gz").string()});
  EXPECT_NE(page.find(prefix + "/share/doc/fontpulse/examples/"), std::string::npos) << page;
  expectWorkingMonitor(destdir.path / "opt/fontpulse-test/bin/fontpulse");
}

}  // namespace
}  // namespace fontpulse::testing
