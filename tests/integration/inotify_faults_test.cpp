// Without inotify, the poll alone keeps the reader informed: the instance cannot be created, or
// every watch fails with ENOSPC. The faults are injected by a library preloaded into the monitor.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace {

// One poll interval and then some: every change of the family list must be seen by then.
constexpr milliseconds kPollDeadline{15'000};
// The first tick comes five seconds after the start-up line.
constexpr milliseconds kFirstTickPassed{6'500};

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

// When no cache of a font directory can be written, every load reads the directory's fonts
// themselves, and a font rewritten in place changes nothing but the font file: without the push
// path, only the poll can see it, and only if it looks at the file and not just at its directory.
TEST(PollWithoutInotifyTest, WithoutACacheAFontRewrittenInPlaceIsSeen) {
  IsolatedFontconfig fontconfig;
  // A regular file where the cache directory would be: fontconfig can write no cache there.
  std::filesystem::remove_all(fontconfig.cache);
  std::ofstream{fontconfig.cache};
  const std::filesystem::path font = fontconfig.fonts / "a.ttf";
  installFont(testFont("DejaVuSerif.ttf"), font);
  std::vector<std::string> env = fontconfig.environment();
  env.push_back(std::string("LD_PRELOAD=") + FONTPULSE_INOTIFY_FAULTS);
  env.push_back("FONTPULSE_INOTIFY_FAULT=no-instance");
  MonitorProcess monitor(env);
  monitor.expectReady();
  // The start-up load had no earlier one to be checked against, so the first tick loads again
  // and trusts that answer (the set-up is seconds old by then). The rewrite comes after that
  // load, or after the first tick if it needs none, so that it is the fingerprint's to see.
  waitForAnswerCollected(monitor.pid, kFirstTickPassed);

  {
    std::ifstream in(testFont("DejaVuSansMono.ttf"), std::ios::binary);
    std::ofstream(font, std::ios::binary | std::ios::trunc) << in.rdbuf();
  }
  const auto line = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(line.has_value()) << "the font rewritten in place went unreported\n"
                                << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*line)) << *line;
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
