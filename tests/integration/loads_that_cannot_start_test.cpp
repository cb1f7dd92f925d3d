// Every catalogue load runs in a child process, with a pipe and a timer of its own, so a monitor
// that may not fork, or has no descriptors left, cannot read the catalogue. Refused at start-up, it
// must say so with its exit status rather than announce that it watches; refused later, it keeps
// pushing from the last answer it had and, once processes or descriptors can be had again, loads
// at the next tick without being restarted. Root is never held to a process limit, so for those
// cases the monitor runs as a user of its own, one that no other process on the machine has.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

constexpr milliseconds kPushDeadline{5'000};
constexpr milliseconds kPollDeadline{15'000};
constexpr milliseconds kPromptExit{FONTPULSE_SANITIZED ? 5'000 : 1'000};

// The real user of a running process, from /proc; -1 when it cannot be read.
uid_t processUser(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Uid:")) return static_cast<uid_t>(std::stoul(line.substr(4)));
  }
  return static_cast<uid_t>(-1);
}

struct LoadsThatCannotStartTest : ::testing::Test {
  void SetUp() override { installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf"); }

  // The private fontconfig becomes the user's, so that it can read its fonts and write its caches
  // there.
  void handToUser() const {
    for (const auto& entry : fs::recursive_directory_iterator(fontconfig.root))
      ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
    ASSERT_EQ(::chown(fontconfig.root.c_str(), user, user), 0);
  }

  // `binary` started as `user`; when it forks, it may do so while its user has fewer than
  // `processes` processes.
  MonitorOptions asUser(std::optional<unsigned long> processes,
                        const std::vector<std::string>& binary = {FONTPULSE_BINARY}) const {
    MonitorOptions options;
    options.binary = "/usr/bin/setpriv";
    options.arguments = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                         "--clear-groups", "--"};
    options.arguments.insert(options.arguments.end(), binary.begin(), binary.end());
    options.processLimit = processes;
    return options;
  }

  IsolatedFontconfig fontconfig;
  // A user and group number without a name, different for each test process.
  const uid_t user = static_cast<uid_t>(200'000 + ::getpid() % 100'000);
};

// The monitor itself is the user's one process: its first load cannot fork.
TEST_F(LoadsThatCannotStartTest, ForksRefusedAtStartUpEndWithStatusOneAndNoStartUpLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the monitor as another user needs root";
  handToUser();
  MonitorProcess monitor(fontconfig.environment(), asUser(1));
  const auto status = monitor.waitForExit(milliseconds(15'000));
  ASSERT_TRUE(status.has_value()) << "still running without a catalogue\n" << monitor.transcript();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  // Everything it wrote is in the pipe by now, up to the end of file.
  EXPECT_FALSE(monitor.readLine(milliseconds(1'000)).has_value());
  EXPECT_EQ(monitor.transcript(), "");
  EXPECT_EQ(monitor.standardError(), "");
}

// The monitor may fork while its user has fewer than three processes: itself and one load. Two
// more processes of the user take that room, and give it back when they end. (Changing the limit
// of the running monitor instead would need a capability that root may lack in a container.)
TEST_F(LoadsThatCannotStartTest, ForksRefusedLaterLeaveThePushAndThePollComesBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the monitor as another user needs root";
  handToUser();
  MonitorProcess monitor(fontconfig.environment(), asUser(3));
  monitor.expectReady();
  std::vector<std::unique_ptr<MonitorProcess>> others;
  for (int i = 0; i < 2; ++i) {
    others.push_back(std::make_unique<MonitorProcess>(fontconfig.environment(),
                                                      asUser(std::nullopt, {"/bin/sleep", "600"})));
  }
  // They count once they run as the user, which setpriv makes them before it runs sleep.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(5'000);
  const auto runAsUser = [&](const auto& other) { return processUser(other->pid) == user; };
  while (!std::all_of(others.begin(), others.end(), runAsUser) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(std::all_of(others.begin(), others.end(), runAsUser));

  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "no push line while forks were refused";
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
  // Ticks pass that cannot load: the poll has nothing new to say.
  EXPECT_EQ(monitor.linesWithin(milliseconds(6'000)).size(), 0u) << monitor.transcript();

  others.clear();
  const auto polled = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(polled.has_value()) << "the poll did not come back once forks were allowed\n"
                                  << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*polled)) << *polled;
  expectPromptExitLeavingNothing(monitor, kPromptExit);
}

// The soft limit is lowered to what the monitor holds while idle: no load has room for its pipe
// and timer.
TEST_F(LoadsThatCannotStartTest, DescriptorsTakenLaterLeaveThePushAndThePollComesBack) {
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  rlimit allowed{};
  ASSERT_EQ(::prlimit(monitor.pid, RLIMIT_NOFILE, nullptr, &allowed), 0);
  const rlimit none{openDescriptorCount(monitor.pid), allowed.rlim_max};
  ASSERT_EQ(::prlimit(monitor.pid, RLIMIT_NOFILE, &none, nullptr), 0);

  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "no push line without descriptors to spare";
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
  EXPECT_EQ(monitor.linesWithin(milliseconds(6'000)).size(), 0u) << monitor.transcript();

  ASSERT_EQ(::prlimit(monitor.pid, RLIMIT_NOFILE, &allowed, nullptr), 0);
  const auto polled = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(polled.has_value()) << "the poll did not come back once descriptors were free\n"
                                  << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*polled)) << *polled;
  expectPromptExitLeavingNothing(monitor, kPromptExit);
}

}  // namespace
}  // namespace fontpulse::testing
