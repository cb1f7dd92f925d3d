// Font directories that fight back: loops, locked directories, broken and fake fonts, thousands of
// empty files, a configured directory that is a symlink, a named pipe. Each is placed before the
// monitor starts and again while it runs; the monitor must start, must not crash or spin, must stay
// silent on standard error, must still report a real font added next to it, and must end at once
// with nothing of it left behind when its reader goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

constexpr milliseconds kPollDeadline{15'000};
// Longer than a poll interval, so that a tick and everything it sets off falls inside.
constexpr milliseconds kIdleWindow{6'500};
// What the monitor may spend in kIdleWindow: a poll or two. A loop that spins takes all of it.
constexpr milliseconds kIdleCpuBudget{600};
// How soon the monitor ends once its reader goes, whatever its loads are doing; the sanitizers'
// checks at exit take longer.
constexpr milliseconds kPromptExit{FONTPULSE_SANITIZED ? 5'000 : 1'000};

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each builds its obstacle at `where`, a path that does not exist yet, and returns the directory
// in which the test then adds a real font.
struct Hostility {
  const char* name;
  fs::path (*place)(const IsolatedFontconfig& fontconfig, const fs::path& where);
  // Permissions stop no process of root: the monitor then runs as an unprivileged user.
  bool unprivileged = false;
};

const Hostility kHostilities[] = {
    // One directory link back up, and two file links that point at each other. (Two directory
    // links back up make fontconfig's own scan exponential: fc-list alone spins for minutes.)
    {"SymlinkLoop",
     [](const IsolatedFontconfig&, const fs::path& where) {
       fs::create_directories(where / "deeper");
       fs::create_directory_symlink("..", where / "deeper" / "up");
       fs::create_symlink("pong", where / "ping");
       fs::create_symlink("ping", where / "pong");
       return where;
     }},
    // Two directory links back up in one directory: a scan that follows them grows exponentially
    // (other fontconfig clients spin for minutes and write megabytes of caches).
    {"TwoSymlinkLoops",
     [](const IsolatedFontconfig&, const fs::path& where) {
       fs::create_directories(where);
       fs::create_directory_symlink("..", where / "up");
       fs::create_directory_symlink(".", where / "me");
       return where;
     }},
    // Opening a named pipe blocks until somebody writes to it; this one has a font's name.
    {"NamedPipeWithAFontsName",
     [](const IsolatedFontconfig&, const fs::path& where) {
       fs::create_directories(where);
       if (::mkfifo((where / "pipe.ttf").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo failed";
       return where;
     }},
    // Devices that never end, by fonts' names: whatever reads one to its end reads for ever.
    {"LinksToEndlessDevices",
     [](const IsolatedFontconfig&, const fs::path& where) {
       fs::create_directories(where);
       fs::create_symlink("/dev/zero", where / "zero.ttf");
       fs::create_symlink("/dev/urandom", where / "random.otf");
       return where;
     }},
    // A directory that the monitor may not read or watch, holding a font.
    {"DirectoryWithModeZero",
     [](const IsolatedFontconfig&, const fs::path& where) {
       fs::create_directories(where / "locked");
       installFont(testFont("DejaVuSansMono.ttf"), where / "locked" / "mono.ttf");
       fs::permissions(where / "locked", fs::perms::none);
       return where;
     },
     true},
    {"TruncatedFont",
     [](const IsolatedFontconfig&, const fs::path& where) {
       fs::create_directories(where);
       writeBytes(where / "truncated.ttf", fileBytes(testFont("DejaVuSans.ttf")).substr(0, 4'000));
       return where;
     }},
    {"RandomBytesNamedTtf",
     [](const IsolatedFontconfig&, const fs::path& where) {
       fs::create_directories(where);
       std::mt19937 random(6);
       std::string noise(64 * 1024, '\0');
       for (char& byte : noise) byte = static_cast<char>(random());
       writeBytes(where / "noise.ttf", noise);
       writeBytes(where / "noise.otf", noise);
       return where;
     }},
    {"TenThousandEmptyFiles",
     [](const IsolatedFontconfig&, const fs::path& where) {
       fs::create_directories(where);
       for (int i = 0; i < 10'000; ++i) {
         std::ofstream(where / ("empty-" + std::to_string(i) + ".ttf"));
       }
       return where;
     }},
    // The configured directory is a symlink to the directory that holds the fonts.
    {"FontDirectoryIsASymlink",
     [](const IsolatedFontconfig& fontconfig, const fs::path& where) {
       const fs::path target = fontconfig.root / (where.filename().string() + "-target");
       const fs::path link = fontconfig.root / (where.filename().string() + "-link");
       fs::create_directories(target);
       installFont(testFont("DejaVuSansMono.ttf"), target / "mono.ttf");
       fs::create_directory_symlink(target, link);
       std::vector<fs::path> dirs;
       for (const auto& entry : fs::directory_iterator(fontconfig.root)) {
         if (entry.path().filename().string().ends_with("-link")) dirs.push_back(entry.path());
       }
       fontconfig.writeConfig(dirs);
       // A stand-in at `where`, so that each placement has a directory of its own there.
       fs::create_directories(where);
       return link;
     }},
};

// nobody, as whom the monitor runs where permissions must count.
constexpr uid_t kUnprivileged = 65534;

// Hands every file of the private fontconfig to the unprivileged user, so that it can read the
// configuration and fonts and write the caches; what the test adds later is root's, and readable.
void giveToUnprivilegedUser(const IsolatedFontconfig& fontconfig) {
  std::error_code error;
  ASSERT_EQ(::lchown(fontconfig.root.c_str(), kUnprivileged, kUnprivileged), 0);
  for (auto it = fs::recursive_directory_iterator(fontconfig.root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    ASSERT_EQ(::lchown(it->path().c_str(), kUnprivileged, kUnprivileged), 0) << it->path();
  }
  ASSERT_FALSE(error) << error.message();
}

// The monitor as the unprivileged user when this runs as root, through setpriv (util-linux). The
// binary is run from a copy among the test's files: the build tree may lie where that user cannot
// reach it (below /root, in CI).
MonitorOptions runAsUnprivilegedUser(const IsolatedFontconfig& fontconfig) {
  MonitorOptions options;
  if (::geteuid() != 0) return options;
  const fs::path binary = fontconfig.root / "fontpulse";
  fs::copy_file(FONTPULSE_BINARY, binary, fs::copy_options::overwrite_existing);
  const std::string id = std::to_string(kUnprivileged);
  options.binary = "/usr/bin/setpriv";
  options.arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", binary.string()};
  return options;
}

struct HostileFontDirTest : ::testing::TestWithParam<Hostility> {
  IsolatedFontconfig fontconfig;
};

TEST_P(HostileFontDirTest, StaysUpQuietAndIdleAndKeepsReporting) {
  const Hostility& hostility = GetParam();
  hostility.place(fontconfig, fontconfig.fonts / "early");
  MonitorOptions options;
  if (hostility.unprivileged) {
    if (::geteuid() == 0) giveToUnprivilegedUser(fontconfig);
    if (HasFatalFailure()) return;
    options = runAsUnprivilegedUser(fontconfig);
  }
  MonitorProcess monitor(fontconfig.environment(), options);
  monitor.expectReady(milliseconds(30'000));

  const fs::path fontDir = hostility.place(fontconfig, fontconfig.fonts / "late");
  // Whatever the new obstacle sets off comes and goes in this window.
  for (const std::string& line : monitor.linesWithin(kIdleWindow)) {
    EXPECT_TRUE(isChangeLine(line)) << line;
  }
  const auto before = cpuTime(monitor.pid);
  EXPECT_EQ(monitor.linesWithin(kIdleWindow).size(), 0u) << monitor.transcript();
  const auto spent = cpuTime(monitor.pid) - before;
  EXPECT_LT(spent, kIdleCpuBudget) << "CPU time over " << kIdleWindow.count() << " ms idle";

  installFont(testFont("DejaVuSerif.ttf"), fontDir / "serif.ttf");
  const auto line = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(line.has_value()) << "a real font went unreported\n" << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  EXPECT_EQ(monitor.standardError(), "");
  EXPECT_FALSE(monitor.waitForExit(milliseconds(0)).has_value()) << "the monitor ended";
  expectPromptExitLeavingNothing(monitor, kPromptExit);
}

void PrintTo(const Hostility& hostility, std::ostream* out) { *out << hostility.name; }

std::string hostilityName(const ::testing::TestParamInfo<Hostility>& hostility) {
  return hostility.param.name;
}

INSTANTIATE_TEST_SUITE_P(Hostilities, HostileFontDirTest, ::testing::ValuesIn(kHostilities),
                         hostilityName);

}  // namespace
}  // namespace fontpulse::testing
