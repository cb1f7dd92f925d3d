// The process as a reader sees it: the start-up line, silence, standard error, signals, and what
// happens when the reader goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "support/isolated_fontconfig.h"
#include "support/process.h"

namespace fontpulse::testing {
namespace {

struct ProcessLifetimeTest : ::testing::Test {
  void SetUp() override { installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "a.ttf"); }
  IsolatedFontconfig fontconfig;
};

TEST_F(ProcessLifetimeTest, StartupLineAloneThenSilenceAndNothingOnStandardError) {
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  EXPECT_EQ(monitor.linesWithin(milliseconds(6'500)).size(), 0u) << monitor.transcript();
  EXPECT_EQ(monitor.transcript(), kReadyLine);
  EXPECT_EQ(monitor.standardError(), "");
  EXPECT_FALSE(monitor.waitForExit(milliseconds(0)).has_value()) << "the monitor ended by itself";
}

TEST_F(ProcessLifetimeTest, ArgumentsAndStandardInputChangeNothing) {
  MonitorOptions options;
  options.arguments = {"--help", "-v", "--version", "/etc/passwd"};
  options.input = "quit\n{\"type\":\"ready\"}\n\x04";
  MonitorProcess monitor(fontconfig.environment(), options);
  monitor.expectReady();
  EXPECT_EQ(monitor.linesWithin(milliseconds(1'500)).size(), 0u) << monitor.transcript();
  EXPECT_EQ(monitor.standardError(), "");
  EXPECT_FALSE(monitor.waitForExit(milliseconds(0)).has_value());
}

// A configuration that fontconfig cannot parse makes it print warnings; none may get through.
TEST_F(ProcessLifetimeTest, BrokenConfigurationStillStartsSilently) {
  {
    std::ofstream broken(fontconfig.config);
    broken << "<?xml version=\"1.0\"?>\n<fontconfig><dir>unterminated";
  }
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  EXPECT_EQ(monitor.linesWithin(milliseconds(500)).size(), 0u);
  EXPECT_EQ(monitor.standardError(), "");
}

TEST_F(ProcessLifetimeTest, TerminationLeavesOnlyWholeLines) {
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  monitor.sendSignal(SIGTERM);
  const auto status = monitor.waitForExit(milliseconds(5'000));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  EXPECT_FALSE(monitor.readLine(milliseconds(200)).has_value());
  EXPECT_EQ(monitor.transcript(), kReadyLine);
}

// An idle monitor whose reader has gone must not linger until the next change.
TEST_F(ProcessLifetimeTest, ReaderClosingThePipeEndsAnIdleMonitorAtOnce) {
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  monitor.closeOutput();
  const auto status = monitor.waitForExit(milliseconds(1'000));
  ASSERT_TRUE(status.has_value()) << "still running a second after its reader went";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(monitor.standardError(), "");
}

}  // namespace
}  // namespace fontpulse::testing
