// Whatever the catalogue's fingerprint cannot see, a fresh load finds within the longest time the
// fingerprint is trusted. Here a font directory lies on the tests' own FUSE file system, keeping no
// timestamps, and the font comes in behind the mount, where no inotify watch sees it; no cache can
// be written, so every load reads the directory itself and finds the font there, yet nothing that
// the push path or the fingerprint looks at changes. The monitor is the one built with that trust
// at 8 s instead of minutes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"
#include "support/stalling_fs.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

// Two ticks of the poll past the trust of 8 s, and then some.
constexpr milliseconds kFreshLoadDeadline{25'000};
// The first tick comes five seconds after the start-up line.
constexpr milliseconds kFirstTickPassed{6'500};

TEST(PeriodicFreshLoadTest, AFontThatNothingSignalsIsFoundByAFreshLoad) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  StallingFs timeless(fontconfig.root / "behind", fontconfig.root / "timeless");
  FONTPULSE_REQUIRE_FUSE(timeless);
  timeless.timeless("/");
  fs::create_directory(timeless.backing() / "fonts");
  installFont(testFont("DejaVuSerif.ttf"), timeless.backing() / "fonts" / "serif.ttf");
  // A regular file where the cache directory would be: fontconfig can write no cache there.
  fs::remove_all(fontconfig.cache);
  std::ofstream{fontconfig.cache};
  fontconfig.writeConfig({timeless.mountpoint() / "fonts"});

  MonitorOptions options;
  options.binary = FONTPULSE_SHORT_LIMITS_BINARY;
  MonitorProcess monitor(fontconfig.environment(), options);
  monitor.expectReady();
  // The start-up load had no earlier one to be checked against, so the first tick loads again and
  // trusts that answer: the font comes after that load, for a fresh load to find.
  waitForAnswerCollected(monitor.pid, kFirstTickPassed);
  installFont(testFont("DejaVuSansMono.ttf"), timeless.backing() / "fonts" / "mono.ttf");
  const auto line = monitor.readLine(kFreshLoadDeadline);
  ASSERT_TRUE(line.has_value()) << "a font that nothing signals was not found by a fresh load\n"
                                << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  expectCleanExitOnceReaderGoes(monitor);
}

}  // namespace
}  // namespace fontpulse::testing
