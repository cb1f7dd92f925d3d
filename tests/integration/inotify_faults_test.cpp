// Without inotify, the poll alone keeps the reader informed: the instance cannot be created, or
// every watch fails with ENOSPC. These faults are injected by a library preloaded into the monitor.
// And when inotify loses events (its queue overflowed), the monitor takes anything to have changed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace {

constexpr milliseconds kPushDeadline{5'000};
// One poll interval and then some: every change of the family list must be seen by then.
constexpr milliseconds kPollDeadline{15'000};
// The first tick comes five seconds after the start-up line.
constexpr milliseconds kFirstTickPassed{6'500};

// The environment of `fontconfig` with the fault library preloaded to inject `fault`; a fault that
// refuses one watch refuses the one on `refusedPath`.
std::vector<std::string> withInotifyFault(const IsolatedFontconfig& fontconfig,
                                          const std::string& fault,
                                          const std::filesystem::path& refusedPath = {}) {
  std::vector<std::string> env = fontconfig.environment();
  env.push_back(std::string("LD_PRELOAD=") + FONTPULSE_INOTIFY_FAULTS);
  env.push_back("FONTPULSE_INOTIFY_FAULT=" + fault);
  if (!refusedPath.empty()) env.push_back("FONTPULSE_INOTIFY_REFUSED_PATH=" + refusedPath.string());
  return env;
}

struct InotifyFaultTest : ::testing::TestWithParam<const char*> {
  std::vector<std::string> faultyEnvironment() const {
    return withInotifyFault(fontconfig, GetParam());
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
  MonitorProcess monitor(withInotifyFault(fontconfig, "no-instance"));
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

// The watch limit reached just for the font directory, every other place watched: a font added
// there gives no push line, and the poll, which a watch that is not there cannot vouch to, sees
// it at its next tick. The parameter lets the watch be added again before that tick: a watch
// added after the poll's last look cannot vouch for what happened before it either.
struct RefusedWatchTest : ::testing::TestWithParam<bool> {};

TEST_P(RefusedWatchTest, AFontAddedWhereTheWatchWasRefusedIsSeenByThePoll) {
  const bool allowedBeforeTheTick = GetParam();
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  const std::filesystem::path refusing = fontconfig.root / "refusing";
  std::ofstream{refusing};
  std::vector<std::string> env = withInotifyFault(fontconfig, "no-watches-for", fontconfig.fonts);
  env.push_back("FONTPULSE_INOTIFY_FAULT_WHILE=" + refusing.string());
  MonitorProcess monitor(env);
  monitor.expectReady();
  EXPECT_GT(inotifyWatchCount(monitor.pid), 0u) << "every watch was refused, not one";
  waitForAnswerCollected(monitor.pid, kFirstTickPassed);

  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  if (allowedBeforeTheTick) std::filesystem::remove(refusing);
  const auto line = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(line.has_value()) << "the font added where no watch was went unreported\n"
                                << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  EXPECT_EQ(monitor.linesWithin(milliseconds(6'000)).size(), 0u)
      << "a push line came from a place that was not watched\n"
      << monitor.transcript();
  expectCleanExitOnceReaderGoes(monitor);
}

INSTANTIATE_TEST_SUITE_P(Watch, RefusedWatchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& allowed) {
                           return allowed.param ? "AllowedAgainBeforeTheTick" : "RefusedThroughout";
                         });

// A font directory that does not exist yet, below a directory that does: while it is missing, the
// one thing to see is the next component appearing in that directory, which its own watch names.
// With that watch refused (and nothing else there watched), the directory is the poll's to look at.
// The parameter lets that watch be, so that the push is seen to come from it.
struct MissingPlaceBelowARefusedWatchTest : ::testing::TestWithParam<bool> {};

TEST_P(MissingPlaceBelowARefusedWatchTest, ItsAppearanceIsSeenByThePoll) {
  const bool refused = GetParam();
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  const std::filesystem::path above = fontconfig.root / "above";
  const std::filesystem::path later = above / "later" / "fonts";
  std::filesystem::create_directory(above);
  fontconfig.writeConfig({later});
  MonitorProcess monitor(withInotifyFault(fontconfig, refused ? "no-watches-for" : "none", above));
  monitor.expectReady();
  waitForAnswerCollected(monitor.pid, kFirstTickPassed);

  std::filesystem::create_directories(later);
  installFont(testFont("DejaVuSerif.ttf"), later / "serif.ttf");
  const auto line = monitor.readLine(refused ? kPollDeadline : kPushDeadline);
  ASSERT_TRUE(line.has_value()) << "the font directory that appeared went unreported\n"
                                << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  // Unwatched, the poll's line is the only one; watched, the poll's follows the pushes.
  const std::size_t more = monitor.linesWithin(milliseconds(6'000)).size();
  if (refused) {
    EXPECT_EQ(more, 0u) << "a push line came from a place that was not watched\n"
                        << monitor.transcript();
  } else {
    EXPECT_GE(more, 1u) << "no poll line followed the push\n" << monitor.transcript();
  }
  expectCleanExitOnceReaderGoes(monitor);
}

INSTANTIATE_TEST_SUITE_P(Watch, MissingPlaceBelowARefusedWatchTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& refused) {
                           return refused.param ? "Refused" : "Watched";
                         });

// Another client rewrites a directory's cache (fc-cache -f) and so brings out a font that the cache
// it replaced had hidden: only the poll can see that, by the cache directory's state. The idle
// poll looks at that directory only once its own watch has heard something; with that watch
// refused, it looks at every tick.
struct CacheRewrittenElsewhereTest : ::testing::TestWithParam<bool> {};

TEST_P(CacheRewrittenElsewhereTest, AFontTheOldCacheHidGivesAPollLine) {
  const bool refused = GetParam();
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  ASSERT_EQ(fcListFamilies(fontconfig).size(), 1u);
  // A font put there with the directory's timestamp kept: the cache, which trusts that timestamp,
  // hides it.
  const auto stamp = std::filesystem::last_write_time(fontconfig.fonts);
  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  std::filesystem::last_write_time(fontconfig.fonts, stamp);
  ASSERT_EQ(fcListFamilies(fontconfig).size(), 1u) << "the cache does not hide the font";
  MonitorProcess monitor(
      withInotifyFault(fontconfig, refused ? "no-watches-for" : "none", fontconfig.cache));
  monitor.expectReady();
  waitForAnswerCollected(monitor.pid, kFirstTickPassed);
  // A tick with nothing new, after which the cache directory is left to its watch.
  std::this_thread::sleep_for(milliseconds(5'500));

  const ProcessResult rebuilt = runToCompletion(
      {"/usr/bin/fc-cache", "-f", fontconfig.fonts.string()}, fontconfig.environment());
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  ASSERT_EQ(fcListFamilies(fontconfig).size(), 2u) << "the new cache does not show the font";
  const auto line = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(line.has_value()) << "the font that the rewritten cache shows went unreported\n"
                                << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  EXPECT_EQ(monitor.linesWithin(milliseconds(6'000)).size(), 0u) << monitor.transcript();
  expectCleanExitOnceReaderGoes(monitor);
}

INSTANTIATE_TEST_SUITE_P(Watch, CacheRewrittenElsewhereTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& refused) {
                           return refused.param ? "ItsWatchRefused" : "ItsWatchHears";
                         });

// A monitor stopped while more events come than one inotify instance queues (the machine's own
// limit, read, never changed): the events past the limit are lost, the font installed last among
// them. Continued, the monitor must push at once, since anything may have changed, and load the
// catalogue afresh, whose new family list the poll reports; then it goes on watching.
TEST(InotifyQueueOverflowTest, EventsPastTheQueueGiveALineAndTheListOfAFreshLoad) {
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  std::size_t queued = 0;
  ASSERT_TRUE(limit >> queued) << "no inotify queue limit to read";
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  // Past the first tick's load, so that no load is under way while the monitor is stopped.
  waitForAnswerCollected(monitor.pid, kFirstTickPassed);
  ASSERT_EQ(monitor.linesWithin(milliseconds(500)).size(), 0u) << monitor.transcript();

  monitor.sendSignal(SIGSTOP);
  // Beside the configuration file, whose directory is watched for that file's name: each file
  // made and removed there is two events, neither of them a change.
  const std::filesystem::path churn = fontconfig.root / "churn";
  for (std::size_t i = 0; i < queued; ++i) {
    std::ofstream(churn) << i;
    std::filesystem::remove(churn);
  }
  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  monitor.sendSignal(SIGCONT);

  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "the lost events went unpushed\n" << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
  const auto polled = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(polled.has_value()) << "the poll did not report the fresh list\n"
                                  << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*polled)) << *polled;
  EXPECT_EQ(monitor.linesWithin(milliseconds(6'000)).size(), 0u) << monitor.transcript();

  installFont(testFont("DejaVuSansMono.ttf"), fontconfig.fonts / "mono.ttf");
  const auto after = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(after.has_value()) << "a font added after the overflow went unpushed\n"
                                 << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*after)) << *after;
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
