// Whatever the catalogue's fingerprint cannot see, a fresh load finds within the longest time the
// fingerprint is trusted. Here a font directory lies on a file system of the test's own that keeps
// no timestamps and sends no inotify event for what changes behind it, and no cache can be
// written: every load reads the directory itself and finds a new font there, yet nothing that the
// push path or the fingerprint looks at changes. The monitor is the one built with that trust at
// 8 s instead of minutes. The test and its monitor share a mount namespace of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/mount_namespace.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Two ticks of the poll past the trust of 8 s, and then some.
constexpr milliseconds kFreshLoadDeadline{25'000};
// The first tick comes five seconds after the start-up line.
constexpr milliseconds kFirstTickPassed{6'500};

// The device of `path`, or nothing when it cannot be stat'ed.
std::optional<dev_t> deviceOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

TEST(PeriodicFreshLoadTest, AFontThatNothingSignalsIsFoundByAFreshLoad) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  ASSERT_STRNE(FONTPULSE_TIMELESS_FS, "") << "the tests' file system was not built (libfuse3-dev)";
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  const fs::path shown = fontconfig.root / "shown";
  const fs::path mounted = fontconfig.root / "timeless";
  fs::create_directories(shown / "fonts");
  fs::create_directory(mounted);
  installFont(testFont("DejaVuSerif.ttf"), shown / "fonts" / "serif.ttf");
  // A regular file where the cache directory would be: fontconfig can write no cache there.
  fs::remove_all(fontconfig.cache);
  std::ofstream{fontconfig.cache};
  fontconfig.writeConfig({mounted / "fonts"});

  ASSERT_EQ(enterPrivateMountNamespace(fontconfig.root), "");
  MonitorOptions serve;
  serve.binary = FONTPULSE_TIMELESS_FS;
  serve.arguments = {shown.string(), mounted.string()};
  MonitorProcess fileSystem(fontconfig.environment(), serve);
  for (const auto until = Clock::now() + milliseconds(5'000);
       deviceOf(mounted) == deviceOf(fontconfig.root) && Clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_NE(deviceOf(mounted), deviceOf(fontconfig.root))
      << "the file system did not mount: " << fileSystem.standardError();

  MonitorOptions options;
  options.binary = FONTPULSE_SHORT_LIMITS_BINARY;
  MonitorProcess monitor(fontconfig.environment(), options);
  monitor.expectReady();
  // The start-up load had no earlier one to be checked against, so the first tick loads again and
  // trusts that answer: the font comes after that load, for a fresh load to find.
  waitForAnswerCollected(monitor.pid, kFirstTickPassed);
  installFont(testFont("DejaVuSansMono.ttf"), shown / "fonts" / "mono.ttf");
  const auto line = monitor.readLine(kFreshLoadDeadline);
  EXPECT_TRUE(line.has_value()) << "a font that nothing signals was not found by a fresh load\n"
                                << monitor.transcript();
  if (line) {
    EXPECT_TRUE(isChangeLine(*line)) << *line;
  }
  expectCleanExitOnceReaderGoes(monitor);

  const ProcessResult unmounted =
      runToCompletion({"/bin/umount", mounted.string()}, fontconfig.environment());
  EXPECT_TRUE(WIFEXITED(unmounted.status) && WEXITSTATUS(unmounted.status) == 0) << unmounted.err;
  EXPECT_TRUE(fileSystem.waitForExit(milliseconds(5'000)).has_value());
}

}  // namespace
}  // namespace fontpulse::testing
