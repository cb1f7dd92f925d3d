// A place of the configuration on a file system that stops answering (a FUSE server whose requests
// never return, as a dead sshfs or network mount leaves them): the monitor itself never looks at
// it, so its loop goes on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/stalling_fs.h"

namespace fontpulse::testing {
namespace {

// Longer than a tick, so that each font below comes after one more tick.
constexpr milliseconds kBetweenFonts{5'500};
// A push line comes within milliseconds; far longer than that is a loop held by something.
constexpr milliseconds kPushDeadline{3'000};
constexpr milliseconds kExitDeadline{10'000};

// A font directory on the stalling file system, whose getattr hangs from some moment on: fonts
// installed in the other, local, font directory are still pushed at once, one after each of the
// ticks that follow (and after the load they start, which reads the hung directory, has stalled),
// and the reader going away still ends the monitor, with status 0. The file system lets every
// request go at the end, so nothing is left waiting in the kernel.
TEST(StalledFileSystemTest, AFontDirectoryWhoseGetattrHangsNeverHoldsTheLoop) {
  IsolatedFontconfig fontconfig;
  StallingFs fuse(fontconfig.root / "fuse-backing", fontconfig.root / "fuse-fonts");
  FONTPULSE_REQUIRE_FUSE(fuse);
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  installFont(testFont("DejaVuSerif.ttf"), fuse.backing() / "serif.ttf");
  fontconfig.writeConfig({fuse.mountpoint()});
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();

  fuse.hang("getattr", "/");
  const char* fonts[] = {"DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif-Bold.ttf"};
  for (const char* font : fonts) {
    monitor.linesWithin(kBetweenFonts);
    installFont(testFont(font), fontconfig.fonts / font);
    const auto line = monitor.readLine(kPushDeadline);
    ASSERT_TRUE(line.has_value()) << "no push line for " << font << " while the file system hangs\n"
                                  << monitor.transcript();
    EXPECT_TRUE(isChangeLine(*line)) << *line;
  }

  monitor.closeOutput();
  const auto status = monitor.waitForExit(kExitDeadline);
  ASSERT_TRUE(status.has_value()) << "the reader's going went unnoticed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_EQ(monitor.standardError(), "");
}

}  // namespace
}  // namespace fontpulse::testing
