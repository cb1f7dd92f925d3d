// A font directory reached through a symbolic link is where the link leads: a file system mounted
// there hides its fonts as surely as one mounted over the name the configuration gives. The hidden
// font's family stays installed elsewhere, so the poll sees no change in the family list, and only
// the push path can report it. The test and its monitor share a mount namespace of their own, so
// that nothing else on the machine sees the mount.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/isolated_fontconfig.h"
#include "support/mount_namespace.h"
#include "support/process.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

constexpr milliseconds kPushDeadline{3'000};

struct Case {
  const char* name;
  // Lays out the directories under `root`, with `hidden` (which ends up holding a font) reached
  // through a link, and returns the extra font directory to configure, or nothing.
  std::function<fs::path(const fs::path& root, const fs::path& hidden)> layOut;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"FontDirectoryIsALink",
     [](const fs::path& root, const fs::path& hidden) {
       fs::create_directory_symlink(hidden, root / "linked-fonts");
       return root / "linked-fonts";
     }},
    {"SubdirectoryIsALink",
     [](const fs::path& root, const fs::path& hidden) {
       fs::create_directory_symlink(hidden, root / "fonts" / "linked");
       return fs::path{};
     }},
};

struct MountsBehindLinksTest : ::testing::TestWithParam<Case> {};

// The mount, its unmount and the same mount again: each changes what fontconfig finds there, and
// each is pushed, not only the first change of the mount table.
TEST_P(MountsBehindLinksTest, MountOverTheLinkTargetIsPushedEachTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  const fs::path hidden = fontconfig.root / "target";
  fs::create_directories(hidden);
  installFont(testFont("DejaVuSans.ttf"), hidden / "sans-again.ttf");
  const fs::path extra = GetParam().layOut(fontconfig.root, hidden);
  fontconfig.writeConfig(extra.empty() ? std::vector<fs::path>{} : std::vector<fs::path>{extra});

  ASSERT_EQ(enterPrivateMountNamespace(fontconfig.root), "");
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  // Past the racy window of the set-up, so that nothing but the mounts can give a line.
  EXPECT_EQ(monitor.linesWithin(milliseconds(2'500)).size(), 0u) << monitor.transcript();

  const std::vector<std::vector<std::string>> steps{
      {"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", hidden.string()},
      {"/bin/umount", hidden.string()},
      {"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", hidden.string()}};
  for (const auto& step : steps) {
    const ProcessResult done = runToCompletion(step, fontconfig.environment());
    ASSERT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 0) << step[0] << done.err;
    const auto line = monitor.readLine(kPushDeadline);
    ASSERT_TRUE(line.has_value()) << step[0] << " " << step.back() << " went unpushed\n"
                                  << monitor.transcript();
    EXPECT_TRUE(isChangeLine(*line)) << *line;
    // The next step starts once this one's burst has settled: a burst may end in a second push.
    monitor.linesWithin(milliseconds(1'500));
  }
  expectCleanExitOnceReaderGoes(monitor);
}

INSTANTIATE_TEST_SUITE_P(Cases, MountsBehindLinksTest, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace fontpulse::testing
