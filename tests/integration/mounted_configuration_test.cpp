// A configuration, its fonts and its caches on a file system of their own, as on a removable disk
// or a network share: while the monitor idles it holds nothing there that keeps the file system
// from being unmounted, and the fonts that go with it are pushed. The test and its monitor share a
// mount namespace of their own, so that nothing else on the machine sees the mount.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/isolated_fontconfig.h"
#include "support/mount_namespace.h"
#include "support/process.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

constexpr milliseconds kPushDeadline{3'000};

TEST(MountedConfigurationTest, UnmountsWhileTheMonitorIdlesAndItsFontsGoneArePushed) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  IsolatedFontconfig fontconfig;
  ASSERT_EQ(enterPrivateMountNamespace(fontconfig.root), "");
  const ProcessResult mounted = runToCompletion(
      {"/bin/mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", fontconfig.root.string()},
      fontconfig.environment());
  ASSERT_TRUE(WIFEXITED(mounted.status) && WEXITSTATUS(mounted.status) == 0) << mounted.err;
  // The private fontconfig again, on the new file system.
  for (const fs::path& dir : {fontconfig.fonts, fontconfig.cache, fontconfig.root / "home"})
    fs::create_directories(dir);
  fontconfig.writeConfig();
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");

  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  // Past two ticks of the poll, each of which may load, and the idle checks between them.
  EXPECT_EQ(monitor.linesWithin(milliseconds(11'000)).size(), 0u) << monitor.transcript();

  const ProcessResult unmounted =
      runToCompletion({"/bin/umount", fontconfig.root.string()}, fontconfig.environment());
  ASSERT_TRUE(WIFEXITED(unmounted.status) && WEXITSTATUS(unmounted.status) == 0)
      << "the idle monitor keeps its configuration's file system from unmounting: "
      << unmounted.err;
  const auto line = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(line.has_value()) << "the fonts gone with the file system went unpushed\n"
                                << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  expectCleanExitOnceReaderGoes(monitor);
}

}  // namespace
}  // namespace fontpulse::testing
