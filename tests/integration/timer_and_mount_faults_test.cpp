// A burst timer that cannot be armed, and a mount table that cannot be read: each must leave the
// monitor reporting what it can, and never report what did not happen. The faults are injected by
// a library preloaded into the monitor. Every font added is another copy of a family already
// installed, so that the poll never has anything to report and each line is the push path's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/mount_namespace.h"
#include "support/process.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

constexpr milliseconds kPushDeadline{3'000};

struct TimerAndMountFaultsTest : ::testing::Test {
  void SetUp() override { installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf"); }
  std::vector<std::string> faultyEnvironment(const std::string& fault) const {
    std::vector<std::string> env = fontconfig.environment();
    env.push_back(std::string("LD_PRELOAD=") + FONTPULSE_TIMER_AND_MOUNT_FAULTS);
    env.push_back("FONTPULSE_SYSTEM_FAULT=" + fault);
    env.push_back("FONTPULSE_SYSTEM_FAULT_WHILE=" + (fontconfig.root / "fault").string());
    return env;
  }
  IsolatedFontconfig fontconfig;
};

// Without a timer to end a burst, every change is a burst of its own, pushed at once.
TEST_F(TimerAndMountFaultsTest, BurstTimerThatCannotBeArmedPushesEveryChange) {
  std::ofstream{fontconfig.root / "fault"};
  MonitorProcess monitor(faultyEnvironment("absolute-timer"));
  monitor.expectReady();
  for (int i = 0; i < 3; ++i) {
    installFont(testFont("DejaVuSans.ttf"),
                fontconfig.fonts / ("copy" + std::to_string(i) + ".ttf"));
    const auto line = monitor.readLine(kPushDeadline);
    ASSERT_TRUE(line.has_value()) << "change " << i << " went unpushed\n" << monitor.transcript();
    EXPECT_TRUE(isChangeLine(*line)) << *line;
    std::this_thread::sleep_for(milliseconds(300));
  }
  expectCleanExitOnceReaderGoes(monitor);
}

// The mount table changes while it cannot be read: no mount is taken for gone. The test and its
// monitor share a mount namespace of their own.
TEST_F(TimerAndMountFaultsTest, MountTableThatCannotBeReadGivesNoLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  ASSERT_EQ(enterPrivateMountNamespace(fontconfig.root), "");
  MonitorProcess monitor(faultyEnvironment("mount-table"));
  monitor.expectReady();
  EXPECT_EQ(monitor.linesWithin(milliseconds(2'500)).size(), 0u) << monitor.transcript();

  std::ofstream{fontconfig.root / "fault"};
  const fs::path elsewhere = fontconfig.root / "elsewhere";
  fs::create_directory(elsewhere);
  const ProcessResult mounted =
      runToCompletion({"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", elsewhere.string()},
                      fontconfig.environment());
  ASSERT_TRUE(WIFEXITED(mounted.status) && WEXITSTATUS(mounted.status) == 0) << mounted.err;
  EXPECT_EQ(monitor.linesWithin(milliseconds(2'000)).size(), 0u)
      << "a line for a mount table that could not be read\n"
      << monitor.transcript();

  // The push path goes on as before.
  fs::remove(fontconfig.root / "fault");
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "copy.ttf");
  const auto line = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(line.has_value()) << "the monitor went deaf\n" << monitor.transcript();
  expectCleanExitOnceReaderGoes(monitor);
}

}  // namespace
}  // namespace fontpulse::testing
