// The push path sees every place that the poll sees, at once, and comes back by itself: each case
// makes a change that only a complete watch set catches, and expects a push line for it within
// moments and the poll's line at its tick. (A font hard-linked in is in the change-detection
// table, which counts the lines exactly.) A mount where nothing is read gives no line.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/isolated_fontconfig.h"
#include "support/mount_namespace.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

// A push line comes within milliseconds; this is generous for a busy machine.
constexpr milliseconds kPushDeadline{2'000};
// Stray lines of a burst have come by then.
constexpr milliseconds kBurstTail{500};
// The next tick is at most one interval away.
constexpr milliseconds kPollDeadline{6'500};

struct PushCoverageTest;

struct Case {
  const char* name;
  // Before the monitor starts.
  std::function<void(PushCoverageTest&)> setUp;
  // After the start-up line, each must give a push line.
  std::vector<std::function<void(PushCoverageTest&)>> changes;
  // How long to wait after the start-up line before the first change.
  milliseconds settle{0};
  // It mounts a file system: it needs root, and runs in a mount namespace of its own.
  bool mounts = false;
  // The change is made at a tick, whose load may already see it: the poll's line then comes at
  // once, right behind the push line, and not at the next tick. Such a change is one font renamed
  // into place, which gives exactly one push line, so the line after it is the poll's, whenever
  // it comes.
  bool madeAtATick = false;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

struct PushCoverageTest : ::testing::TestWithParam<Case> {
  ~PushCoverageTest() override {
    for (const fs::path& point : mounts) ::umount2(point.c_str(), MNT_DETACH);
  }
  // Writes the configuration with `body` inside <fontconfig> after the test's own <dir> and
  // <cachedir>, saved by rename as editors do.
  void writeConfig(const std::string& body) const {
    const fs::path staged = fontconfig.root / ".config.new";
    std::ofstream(staged) << "<fontconfig><dir>" << fontconfig.fonts.string() << "</dir><cachedir>"
                          << fontconfig.cache.string() << "</cachedir>" << body
                          << "</fontconfig>\n";
    fs::rename(staged, fontconfig.config);
  }
  // A directory outside the configured one, holding one font.
  fs::path dirWithFont(const std::string& name, const std::string& font) const {
    const fs::path dir = fontconfig.root / name;
    fs::create_directories(dir);
    installFont(testFont(font), dir / font);
    return dir;
  }
  // An included file, written when the test says so, that adds `dir` to the configuration.
  void writeIncluded(const fs::path& dir) const {
    const fs::path staged = fontconfig.root / ".extra.new";
    std::ofstream(staged) << "<fontconfig><dir>" << dir.string() << "</dir></fontconfig>\n";
    fs::rename(staged, fontconfig.root / "extra.conf");
  }

  IsolatedFontconfig fontconfig;
  std::vector<std::string> extraEnvironment;
  std::vector<fs::path> mounts;
  pid_t monitorPid = -1;
};

// The mount points of this process's mount table.
// Polls `condition` until it holds or `within` passes; returns whether it held.
bool waitFor(const std::function<bool()>& condition, milliseconds within) {
  for (const auto until = std::chrono::steady_clock::now() + within; !condition();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// "/tmp/x" spelled with character references for every slash.
std::string withCharacterReferences(const std::string& path) {
  std::string spelled;
  for (const char c : path) spelled += c == '/' ? std::string("&#x2F;") : std::string(1, c);
  return spelled;
}

const Case kCases[] = {
    {"IncludedFileAppearing",
     [](PushCoverageTest& t) {
       t.dirWithFont("extra-fonts", "DejaVuSerif.ttf");
       t.writeConfig("<include ignore_missing=\"yes\">" +
                     (t.fontconfig.root / "extra.conf").string() + "</include>");
     },
     {[](PushCoverageTest& t) { t.writeIncluded(t.fontconfig.root / "extra-fonts"); }}},
    // Written where it is to be, as a shell's redirection does, in a directory where nothing else
    // is read (as in $HOME or ~/.config): the directory is watched for the name alone, so the close
    // that completes the file comes before the directory is watched for closes.
    {"IncludedFileWrittenInPlace",
     [](PushCoverageTest& t) {
       t.dirWithFont("extra-fonts", "DejaVuSerif.ttf");
       fs::create_directory(t.fontconfig.root / "parent");
       t.writeConfig("<include ignore_missing=\"yes\">" +
                     (t.fontconfig.root / "parent" / "extra.conf").string() + "</include>");
     },
     {[](PushCoverageTest& t) {
       std::ofstream(t.fontconfig.root / "parent" / "extra.conf")
           << "<fontconfig><dir>" << (t.fontconfig.root / "extra-fonts").string()
           << "</dir></fontconfig>\n";
     }}},
    {"IncludeSpelledWithCharacterReferences",
     [](PushCoverageTest& t) {
       t.dirWithFont("extra-fonts", "DejaVuSerif.ttf");
       t.writeConfig("<include ignore_missing=\"yes\">" +
                     withCharacterReferences((t.fontconfig.root / "extra.conf").string()) +
                     "</include>");
     },
     {[](PushCoverageTest& t) { t.writeIncluded(t.fontconfig.root / "extra-fonts"); }}},
    {"IncludeAfterTheFirstMebibyte",
     [](PushCoverageTest& t) {
       t.dirWithFont("extra-fonts", "DejaVuSerif.ttf");
       t.writeConfig("<!--" + std::string(1'200'000, ' ') + "-->" +
                     "<include ignore_missing=\"yes\">" +
                     (t.fontconfig.root / "extra.conf").string() + "</include>");
     },
     {[](PushCoverageTest& t) { t.writeIncluded(t.fontconfig.root / "extra-fonts"); }}},
    // The configured directory is a symbolic link, pointed elsewhere as deployments do (a new link
    // renamed over the old one); a font added where it now leads counts at once too.
    {"SymlinkedFontDirectoryRetargeted",
     [](PushCoverageTest& t) {
       t.dirWithFont("first", "DejaVuSerif.ttf");
       t.dirWithFont("second", "DejaVuSansMono.ttf");
       fs::create_directory_symlink(t.fontconfig.root / "first", t.fontconfig.root / "current");
       t.writeConfig("<dir>" + (t.fontconfig.root / "current").string() + "</dir>");
     },
     {[](PushCoverageTest& t) {
        fs::create_directory_symlink(t.fontconfig.root / "second", t.fontconfig.root / ".next");
        fs::rename(t.fontconfig.root / ".next", t.fontconfig.root / "current");
      },
      [](PushCoverageTest& t) {
        installFont(testFont("DejaVuSerif-Bold.ttf"), t.fontconfig.root / "second" / "bold.ttf");
      }}},
    // No inotify instance could be had at start-up; once one can, the next tick takes it.
    {"InotifyRefusedAtStartUpThenAllowed",
     [](PushCoverageTest& t) {
       const fs::path fault = t.fontconfig.root / "inotify-fault";
       std::ofstream{fault};
       t.extraEnvironment = {std::string("LD_PRELOAD=") + FONTPULSE_INOTIFY_FAULTS,
                             "FONTPULSE_INOTIFY_FAULT=no-instance",
                             "FONTPULSE_INOTIFY_FAULT_WHILE=" + fault.string()};
     },
     {[](PushCoverageTest& t) {
       fs::remove(t.fontconfig.root / "inotify-fault");
       // The tick after this retries; a change before its watches are in place could only be seen
       // by the poll.
       ASSERT_TRUE(
           waitFor([&] { return inotifyWatchCount(t.monitorPid) > 0; }, milliseconds(10'000)))
           << "no inotify watch after inotify was allowed again";
       installFont(testFont("DejaVuSerif.ttf"), t.fontconfig.fonts / "serif.ttf");
     }},
     milliseconds(0),
     false,
     true},
    // A file system mounted over a font directory hides what was there and brings its own.
    {"TmpfsMountedOverAFontDirectory",
     [](PushCoverageTest& t) {
       fs::create_directories(t.fontconfig.fonts / "under");
       installFont(testFont("DejaVuSerif.ttf"), t.fontconfig.fonts / "under" / "serif.ttf");
     },
     {[](PushCoverageTest& t) {
        const fs::path point = t.fontconfig.fonts / "under";
        ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=8m"), 0)
            << "mount: " << std::strerror(errno);
        t.mounts.push_back(point);
      },
      [](PushCoverageTest& t) {
        installFont(testFont("DejaVuSansMono.ttf"), t.fontconfig.fonts / "under" / "mono.ttf");
      }},
     milliseconds(0),
     true},
    // Another configuration bound over the configuration file itself (as a container's set-up
    // does): its directory and its name stay what they were.
    {"FileBoundOverTheConfiguration",
     [](PushCoverageTest& t) {
       const fs::path extra = t.dirWithFont("extra-fonts", "DejaVuSerif.ttf");
       std::ofstream(t.fontconfig.root / "bound.conf")
           << "<fontconfig><dir>" << t.fontconfig.fonts.string() << "</dir><dir>" << extra.string()
           << "</dir><cachedir>" << t.fontconfig.cache.string() << "</cachedir></fontconfig>\n";
     },
     {[](PushCoverageTest& t) {
       const fs::path bound = t.fontconfig.root / "bound.conf";
       ASSERT_EQ(::mount(bound.c_str(), t.fontconfig.config.c_str(), nullptr, MS_BIND, nullptr), 0)
           << "mount: " << std::strerror(errno);
       t.mounts.push_back(t.fontconfig.config);
     }},
     milliseconds(0),
     true},
};

TEST_P(PushCoverageTest, PushLineAtOnceAndPollLineAtItsTick) {
  const Case& c = GetParam();
  if (c.mounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    ASSERT_EQ(enterPrivateMountNamespace(fontconfig.root), "");
  }
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  c.setUp(*this);
  std::vector<std::string> env = fontconfig.environment();
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  MonitorProcess monitor(env);
  monitorPid = monitor.pid;
  monitor.expectReady();
  // Past the racy window of everything the set-up wrote, so that the poll's line comes from the
  // change and not from the set-up.
  std::this_thread::sleep_for(std::max(c.settle, milliseconds(2'500)));
  monitor.linesWithin(milliseconds(0));

  for (std::size_t step = 0; step < c.changes.size(); ++step) {
    c.changes[step](*this);
    if (HasFatalFailure()) return;
    const auto pushed = monitor.readLine(kPushDeadline);
    ASSERT_TRUE(pushed.has_value()) << "no push line for change " << step << "\n"
                                    << monitor.transcript();
    EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
    if (!c.madeAtATick) monitor.linesWithin(kBurstTail);
  }
  const auto polled = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(polled.has_value()) << "no poll line at the tick\n" << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*polled)) << *polled;
  expectCleanExitOnceReaderGoes(monitor);
}

INSTANTIATE_TEST_SUITE_P(Cases, PushCoverageTest, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A file system mounted and unmounted where nothing that fontconfig reads lies (below the
// directory of the configuration file, which is watched for that file's name alone) changes
// nothing: no line, and the push path goes on reporting.
struct UnrelatedMountTest : ::testing::Test {
  ~UnrelatedMountTest() override {
    if (mounted) ::umount2(point.c_str(), MNT_DETACH);
  }
  IsolatedFontconfig fontconfig;
  fs::path point = fontconfig.root / "elsewhere";
  bool mounted = false;
};

TEST_F(UnrelatedMountTest, GivesNoLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  ASSERT_EQ(enterPrivateMountNamespace(fontconfig.root), "");
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  fs::create_directory(point);
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();

  ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m"), 0)
      << "mount: " << std::strerror(errno);
  mounted = true;
  EXPECT_EQ(monitor.linesWithin(kPushDeadline).size(), 0u) << "a line for the mount\n"
                                                           << monitor.transcript();
  ASSERT_EQ(::umount2(point.c_str(), 0), 0) << "umount: " << std::strerror(errno);
  mounted = false;
  EXPECT_EQ(monitor.linesWithin(kPushDeadline).size(), 0u) << "a line for the unmount\n"
                                                           << monitor.transcript();

  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "no push line after the mounts\n" << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
  expectCleanExitOnceReaderGoes(monitor);
}

}  // namespace
}  // namespace fontpulse::testing
