// What the monitor's fontconfig loads can meet, and what it does when it cannot be set up: fonts
// truncated under a load, a configuration file that blocks whoever opens it, too few descriptors,
// an output that fails. Each load runs in a child process: whatever happens to a child, the
// monitor keeps reporting and ends at once when its reader goes; a failure that stops it from
// reporting shows in its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"
#include "support/stalling_fs.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr milliseconds kPushDeadline{5'000};
constexpr milliseconds kPollDeadline{15'000};
constexpr milliseconds kPromptExit{FONTPULSE_SANITIZED ? 5'000 : 1'000};

// Rewrites `path` in place, as a careless copy does: truncated to nothing, then written again.
void writeInPlace(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// One font flips between whole and truncated every 0.3 ms while another comes and goes every
// 20 ms, so that loads keep starting while the first font is cut short under them: whoever maps it
// then gets SIGBUS. For a minute the monitor must stay up, and afterwards still report.
TEST(SupervisedLoadsTest, FontsTruncatedUnderLoadsForAMinuteKillNothingButLoads) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();

  const std::string whole = fileBytes(testFont("DejaVuSerif.ttf"));
  const std::string cut = whole.substr(0, whole.size() / 3);
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (bool full = false; !stop; full = !full) {
      writeInPlace(fontconfig.fonts / "toggled.ttf", full ? whole : cut);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::thread comer([&] {
    std::error_code ignored;
    for (bool there = false; !stop; there = !there) {
      if (there) {
        fs::remove(fontconfig.fonts / "mono.ttf", ignored);
      } else {
        installFont(testFont("DejaVuSansMono.ttf"), fontconfig.fonts / "mono.ttf");
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  std::size_t lines = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
    lines += monitor.linesWithin(milliseconds(500)).size();
    if (monitor.waitForExit(milliseconds(0))) break;
  }
  stop = true;
  toggler.join();
  comer.join();

  ASSERT_FALSE(monitor.waitForExit(milliseconds(0)).has_value())
      << "the monitor died under the churn\n"
      << monitor.transcript();
  EXPECT_GT(lines, 10u) << "the churn was not reported";
  monitor.linesWithin(milliseconds(1'500));
  installFont(testFont("DejaVuSansMono-Bold.ttf"), fontconfig.fonts / "bold.ttf");
  const auto line = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(line.has_value()) << "a font added after the churn went unreported";
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  expectPromptExitLeavingNothing(monitor, kPromptExit);
}

// A configuration that includes the directory `confd`, which the tests fill.
void includeConfigurationDirectory(const IsolatedFontconfig& fontconfig, const fs::path& confd) {
  fs::create_directories(confd);
  std::ofstream(fontconfig.config)
      << "<fontconfig><dir>" << fontconfig.fonts.string() << "</dir><cachedir>"
      << fontconfig.cache.string() << "</cachedir><include ignore_missing=\"yes\">"
      << confd.string() << "</include></fontconfig>\n";
}

// Waits until the monitor has a load child, and returns it.
std::optional<pid_t> loadChildOf(const MonitorProcess& monitor, milliseconds within) {
  for (const auto until = Clock::now() + within; Clock::now() < until;) {
    const std::vector<pid_t> children = childrenOf(monitor.pid);
    if (!children.empty()) return children.front();
    std::this_thread::sleep_for(milliseconds(20));
  }
  return std::nullopt;
}

// A named pipe among the configuration files blocks every fontconfig client that opens it. The
// monitor's loads never open one, so none of them hangs on it: the loads that the next tick starts
// end at once, a font added meanwhile is reported, and the reader going ends the monitor and
// everything it started at once.
TEST(SupervisedLoadsTest, ANamedPipeAmongTheConfigurationFilesHoldsNoLoad) {
  IsolatedFontconfig fontconfig;
  const fs::path confd = fontconfig.root / "conf.d";
  includeConfigurationDirectory(fontconfig, confd);
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();

  ASSERT_EQ(::mkfifo((confd / "50-pipe.conf").c_str(), 0644), 0);
  // The next tick loads, and that load may not live long: each pid is timed from when it was
  // first seen, until well after the tick.
  std::map<pid_t, Clock::time_point> firstSeen;
  for (const auto end = Clock::now() + milliseconds(8'500); Clock::now() < end;) {
    for (const pid_t child : childrenOf(monitor.pid)) {
      const auto seen = firstSeen.emplace(child, Clock::now()).first->second;
      ASSERT_LT(Clock::now() - seen, std::chrono::seconds(2)) << "a load hangs on the pipe";
    }
    std::this_thread::sleep_for(milliseconds(20));
  }

  monitor.linesWithin(milliseconds(0));
  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  const auto line = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(line.has_value()) << "a font added went unreported\n" << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*line)) << *line;
  expectPromptExitLeavingNothing(monitor, kPromptExit);
}

// Loads that cannot finish reading a configuration file: one whose read never returns (a library
// preloaded into the monitor makes it wait, using nothing, as on a hung network file system), or
// one that never ends.
struct StuckLoadTest : ::testing::Test {
  // Starts the monitor, gives it the file that its next load hangs on, and returns that load once
  // it hangs there.
  std::optional<pid_t> startStuckLoad() {
    const fs::path confd = fontconfig.root / "conf.d";
    includeConfigurationDirectory(fontconfig, confd);
    std::vector<std::string> env = fontconfig.environment();
    env.push_back(std::string("LD_PRELOAD=") + FONTPULSE_STALLED_READ);
    env.push_back("FONTPULSE_STALLED_READ=/50-stuck.conf");
    monitor.emplace(env);
    monitor->expectReady();
    if (::testing::Test::HasFatalFailure()) return std::nullopt;

    std::ofstream(confd / "50-stuck.conf") << "<fontconfig></fontconfig>\n";
    const std::optional<pid_t> stuck = loadChildOf(*monitor, kPollDeadline);
    if (!stuck) {
      ADD_FAILURE() << "no load started after the configuration changed";
      return std::nullopt;
    }
    const auto hangs = [&] {
      const auto blocked = blockedCall(*stuck);
      return blocked && blocked->number == SYS_pause;
    };
    for (const auto until = Clock::now() + kPushDeadline; !hangs() && Clock::now() < until;) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    if (!hangs()) {
      ADD_FAILURE() << "the load " << *stuck << " does not hang reading the file";
      return std::nullopt;
    }
    return stuck;
  }

  // Whether `load` is still the monitor's child, once `within` has passed or it no longer is.
  bool stillRuns(pid_t load, milliseconds within) const {
    const auto runs = [&] {
      const std::vector<pid_t> children = childrenOf(monitor->pid);
      return std::find(children.begin(), children.end(), load) != children.end();
    };
    for (const auto since = Clock::now(); runs() && Clock::now() - since < within;) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    return runs();
  }

  IsolatedFontconfig fontconfig;
  std::optional<MonitorProcess> monitor;
};

// A load that uses no time and reads nothing more must be killed once it has made no progress for
// a few seconds, not only when the longest time any load may take has run out.
TEST_F(StuckLoadTest, ALoadThatStopsMakingProgressIsKilledWithinSeconds) {
  constexpr milliseconds kStallKill{20'000};
  const std::optional<pid_t> stuck = startStuckLoad();
  ASSERT_TRUE(stuck.has_value());
  EXPECT_FALSE(stillRuns(*stuck, kStallKill))
      << "the stuck load " << *stuck << " still runs after " << kStallKill.count() << " ms";
  EXPECT_FALSE(monitor->waitForExit(milliseconds(0)).has_value()) << "the monitor ended";
  expectPromptExitLeavingNothing(*monitor, kPromptExit);
}

// However much a load keeps doing, it is killed once the longest time a load may take has run
// out: here it reads a configuration file that never ends, on the tests' FUSE file system, and so
// is never stalled. The monitor is the one built with that limit at 8 s instead of minutes.
TEST_F(StuckLoadTest, ALoadThatKeepsMakingProgressIsKilledAtTheLongestTimeALoadMayTake) {
  constexpr milliseconds kLimitKill{20'000};
  const fs::path confd = fontconfig.root / "conf.d";
  StallingFs endless(fontconfig.root / "behind", confd);
  FONTPULSE_REQUIRE_FUSE(endless);
  includeConfigurationDirectory(fontconfig, confd);
  MonitorOptions options;
  options.binary = FONTPULSE_SHORT_LIMITS_BINARY;
  monitor.emplace(fontconfig.environment(), options);
  monitor->expectReady();

  endless.endless("/50-endless.conf");
  std::ofstream(endless.backing() / "50-endless.conf").flush();
  const std::optional<pid_t> busy = loadChildOf(*monitor, kPollDeadline);
  ASSERT_TRUE(busy.has_value()) << "no load started after the configuration changed";
  EXPECT_FALSE(stillRuns(*busy, kLimitKill))
      << "the busy load " << *busy << " still runs after " << kLimitKill.count() << " ms";
  EXPECT_FALSE(monitor->waitForExit(milliseconds(0)).has_value()) << "the monitor ended";
  // The file system's server is this process's child too: what the monitor leaves is not counted
  // here.
  expectCleanExitOnceReaderGoes(*monitor);
}

// A monitor killed outright runs nothing of its own on the way out: the load it had running must
// end with it all the same, not hang on where nobody waits for it.
TEST_F(StuckLoadTest, AMonitorKilledOutrightTakesItsStuckLoadWithIt) {
  // Whatever the monitor leaves behind becomes this process's child, where it can be seen.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::optional<pid_t> stuck = startStuckLoad();
  ASSERT_TRUE(stuck.has_value());
  monitor->sendSignal(SIGKILL);
  ASSERT_TRUE(monitor->waitForExit(milliseconds(5'000)).has_value());
  const auto runs = [&] {
    const std::vector<pid_t> children = childrenOf(::getpid());
    return std::find(children.begin(), children.end(), *stuck) != children.end();
  };
  for (const auto since = Clock::now(); runs() && Clock::now() - since < kPromptExit;) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(runs()) << "the load " << *stuck << " outlived its monitor";
  (void)::kill(*stuck, SIGKILL);
  (void)::waitpid(*stuck, nullptr, 0);
}

// A load holds nothing of the monitor's: none of its descriptors is on an open file of the
// monitor's, neither the loop's, the watches' and the mount table's, nor either end of the load's
// own result pipe, nor one that the monitor's own parent left open to it.
TEST_F(StuckLoadTest, ALoadHoldsNoOpenFileOfTheMonitors) {
  // Left open across exec, so that the monitor holds it from the start, as a careless parent's.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const std::optional<pid_t> stuck = startStuckLoad();
  ::close(leaked);
  ASSERT_TRUE(stuck.has_value());
  ASSERT_FALSE(openFilesSharedBy(monitor->pid, ::getpid()).empty())
      << "the monitor was left nothing open by this process";
  const std::vector<std::string> shared = openFilesSharedBy(*stuck, monitor->pid);
  EXPECT_TRUE(shared.empty()) << "the load and the monitor share:\n"
                              << ::testing::PrintToString(shared);
  expectPromptExitLeavingNothing(*monitor, kPromptExit);
}

// The state letter of /proc/PID/stat ('D' for an uninterruptible sleep), or 0 once it has gone.
char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t after = text.rfind(')');
  return after == std::string::npos || after + 2 >= text.size() ? '\0' : text[after + 2];
}

// Waits until one of the monitor's loads sleeps where no signal reaches it, and returns it.
std::optional<pid_t> uninterruptibleChildOf(const MonitorProcess& monitor, milliseconds within) {
  for (const auto until = Clock::now() + within; Clock::now() < until;) {
    for (const pid_t child : childrenOf(monitor.pid)) {
      if (processState(child) == 'D') return child;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return std::nullopt;
}

// Whether SIGKILL waits for `pid`, sent but not yet taken.
bool killPending(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    std::istringstream hex(line.substr(7));
    unsigned long long mask = 0;
    hex >> std::hex >> mask;
    if (mask & (1ULL << (SIGKILL - 1))) return true;
  }
  return false;
}

// A font directory on a file system that stops answering: a passthrough mount, listed in the
// configuration beside the ordinary font directory, whose reads hang until released.
struct LingeringLoadTest : ::testing::Test {
  void SetUp() override {
    FONTPULSE_REQUIRE_FUSE(stalling);
    installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
    fontconfig.writeConfig({stalling.mountpoint()});
  }
  // Makes the next load open a font that the file system never answers for, and waits until that
  // load has been killed and lingers: SIGKILL cannot end a request that a FUSE server has taken
  // and not answered. The monitor never watches a file system that is not local (a watch would
  // have to ask it), so the font is found by the load of the next tick, the one that gets stuck.
  pid_t lingeringLoad(MonitorProcess& monitor) {
    stalling.hang("open", "/serif.ttf");
    installFont(testFont("DejaVuSerif.ttf"), stalling.mountpoint() / "serif.ttf");
    const std::optional<pid_t> stuck = uninterruptibleChildOf(monitor, kPollDeadline);
    EXPECT_TRUE(stuck.has_value()) << "no load got stuck on the file system";
    if (!stuck) return -1;
    for (const auto until = Clock::now() + kStallKill;
         !killPending(*stuck) && Clock::now() < until;)
      std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(killPending(*stuck)) << "the stuck load " << *stuck << " was never killed";
    return *stuck;
  }

  // Past the longest that a load may make no progress.
  static constexpr milliseconds kStallKill{10'000};
  IsolatedFontconfig fontconfig;
  StallingFs stalling{fontconfig.root / "backing", fontconfig.root / "mount"};
};

// While a killed load lingers, the monitor goes on: a font added elsewhere is pushed, and once the
// file system answers, the monitor collects the load at once (its end shows on the loop), and
// nothing of it is left.
TEST_F(LingeringLoadTest, AKilledLoadThatLingersHoldsNothingUpAndIsCollectedOnceItEnds) {
  // The file system looks at its rules every 50 ms; a load's next start, which would also collect
  // it, is seconds away.
  constexpr milliseconds kPromptCollect{1'000};
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  const pid_t stuck = lingeringLoad(monitor);
  if (HasFailure()) return;

  const auto added = Clock::now();
  installFont(testFont("DejaVuSansMono.ttf"), fontconfig.fonts / "mono.ttf");
  const auto pushed = monitor.readLine(kPushDeadline);
  RecordProperty(
      "pushMilliseconds",
      static_cast<int>(std::chrono::duration_cast<milliseconds>(Clock::now() - added).count()));
  ASSERT_TRUE(pushed.has_value()) << "no push line while a killed load lingers\n"
                                  << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
  EXPECT_EQ(processState(stuck), 'D') << "the load no longer lingers: the test shows nothing";

  const auto released = Clock::now();
  stalling.release();
  while (processState(stuck) != '\0' && Clock::now() - released < kPromptCollect) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(processState(stuck), '\0') << "the load ended but was not collected";
  RecordProperty(
      "collectedMilliseconds",
      static_cast<int>(std::chrono::duration_cast<milliseconds>(Clock::now() - released).count()));
  EXPECT_FALSE(monitor.waitForExit(milliseconds(0)).has_value()) << "the monitor ended";
  monitor.closeOutput();
  const auto status = monitor.waitForExit(kPromptExit);
  ASSERT_TRUE(status.has_value()) << "the monitor outlived its reader";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// The reader going ends the monitor at once, however long a killed load lingers.
TEST_F(LingeringLoadTest, TheReaderGoingEndsTheMonitorWhileAKilledLoadLingers) {
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  const pid_t stuck = lingeringLoad(monitor);
  if (HasFailure()) return;

  const auto closed = Clock::now();
  monitor.closeOutput();
  const auto status = monitor.waitForExit(kPromptExit);
  RecordProperty(
      "exitMilliseconds",
      static_cast<int>(std::chrono::duration_cast<milliseconds>(Clock::now() - closed).count()));
  ASSERT_TRUE(status.has_value()) << "the monitor outlived its reader beside a stuck load";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_EQ(processState(stuck), 'D') << "the load no longer lingers: the test shows nothing";
}

// A baseline that cannot be read because its load is stuck is no baseline: the monitor ends with
// status 1 within seconds and writes nothing.
TEST_F(LingeringLoadTest, ABaselineStuckOnTheFileSystemEndsStartUpWithStatusOne) {
  installFont(testFont("DejaVuSerif.ttf"), stalling.backing() / "serif.ttf");
  stalling.hang("open", "/serif.ttf");
  const auto started = Clock::now();
  MonitorProcess monitor(fontconfig.environment());
  const auto status = monitor.waitForExit(milliseconds(20'000));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  ASSERT_TRUE(status.has_value()) << "start-up neither ended nor answered\n"
                                  << monitor.transcript();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  const auto line = monitor.readLine(milliseconds(0));
  EXPECT_FALSE(line.has_value()) << *line;
  RecordProperty("exitMilliseconds", static_cast<int>(took.count()));
}

// Without the descriptors that watching needs (fewer than five and the dynamic loader itself
// fails, before the monitor runs), the monitor must not announce that it watches: it either ends
// with a failure status and no start-up line, or it starts and, at that same limit, reports a
// change at once and again at the poll's tick, which must load the catalogue anew to see it.
struct DescriptorLimitTest : ::testing::TestWithParam<unsigned long> {};

TEST_P(DescriptorLimitTest, FailsVisiblyOrWatchesBothWays) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  MonitorOptions options;
  options.descriptorLimit = GetParam();
  MonitorProcess monitor(fontconfig.environment(), options);
  const auto first = monitor.readLine(milliseconds(10'000));
  if (!first) {
    const auto status = monitor.waitForExit(milliseconds(10'000));
    ASSERT_TRUE(status.has_value()) << "neither a start-up line nor an exit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
        << "ended without a start-up line yet not with status 1, wait status " << *status;
    EXPECT_EQ(monitor.standardError(), "");
    return;
  }
  ASSERT_EQ(*first, kReadyLine);
  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "ready, yet a font added went unpushed";
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
  const auto polled = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(polled.has_value()) << "ready, yet the poll never saw the font added";
  EXPECT_TRUE(isChangeLine(*polled)) << *polled;
  expectPromptExitLeavingNothing(monitor, kPromptExit);
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimitTest, ::testing::Values(5, 6, 7, 8, 10, 11, 12, 16),
                         [](const auto& limit) { return "Nofile" + std::to_string(limit.param); });

// Lines that cannot be written are lost, and the reader must not take that for a normal end.
TEST(SupervisedLoadsTest, AnOutputThatFailsEndsWithAFailureStatus) {
  IsolatedFontconfig fontconfig;
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  MonitorOptions options;
  options.output = full;
  MonitorProcess monitor(fontconfig.environment(), options);
  const auto status = monitor.waitForExit(milliseconds(10'000));
  ::close(full);
  ASSERT_TRUE(status.has_value()) << "still running with an output that fails";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << "wait status " << *status;
  EXPECT_EQ(monitor.standardError(), "");
}

}  // namespace
}  // namespace fontpulse::testing
