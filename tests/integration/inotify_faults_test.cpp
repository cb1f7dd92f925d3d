// Without inotify, the poll alone keeps the reader informed: the instance cannot be created, or
// every watch fails with ENOSPC. The faults are injected by a library preloaded into the monitor.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace {

// One poll interval and then some: every change of the family list must be seen by then.
constexpr milliseconds kPollDeadline{15'000};

struct InotifyFaultTest : ::testing::TestWithParam<const char*> {
  std::vector<std::string> faultyEnvironment() const {
    std::vector<std::string> env = fontconfig.environment();
    env.push_back(std::string("LD_PRELOAD=") + FONTPULSE_INOTIFY_FAULTS);
    env.push_back(std::string("FONTPULSE_INOTIFY_FAULT=") + GetParam());
    return env;
  }
  IsolatedFontconfig fontconfig;
};

// Each change of the family list gives exactly one line, the poll's; a push line would show as a
// line too many at the end.
TEST_P(InotifyFaultTest, PollAloneReportsEveryChangeSilently) {
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  MonitorProcess monitor(faultyEnvironment());
  monitor.expectReady();
  EXPECT_EQ(inotifyWatchCount(monitor.pid), 0u) << "the fault was not injected";

  const std::vector<std::function<void()>> changes{
      [&] { installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf"); },
      [&] { std::filesystem::remove(fontconfig.fonts / "sans.ttf"); },
      [&] {
        std::filesystem::create_directory(fontconfig.fonts / "mono");
        installFont(testFont("DejaVuSansMono.ttf"), fontconfig.fonts / "mono" / "mono.ttf");
      },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    const auto line = monitor.readLine(kPollDeadline);
    ASSERT_TRUE(line.has_value()) << "change " << i << " unreported\n" << monitor.transcript();
    EXPECT_TRUE(isChangeLine(*line)) << *line;
  }
  EXPECT_EQ(monitor.linesWithin(milliseconds(6'000)).size(), 0u) << monitor.transcript();
  EXPECT_EQ(monitor.standardError(), "");
  EXPECT_FALSE(monitor.waitForExit(milliseconds(0)).has_value()) << "the monitor ended";
  EXPECT_EQ(inotifyWatchCount(monitor.pid), 0u);
  expectCleanExitOnceReaderGoes(monitor);
}

// Test names: "no-instance" reads as NoInstance.
std::string faultName(const ::testing::TestParamInfo<const char*>& fault) {
  std::string name;
  bool upper = true;
  for (const char* c = fault.param; *c != '\0'; ++c) {
    if (*c == '-') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(*c)) : *c;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, InotifyFaultTest, ::testing::Values("no-instance", "no-watches"),
                         faultName);

}  // namespace
}  // namespace fontpulse::testing
