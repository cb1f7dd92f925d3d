// The example readers, run as a user runs them, in a private fontconfig with real fonts: from this
// source tree with FONTPULSE_BINARY naming the binary, and from where `cmake --install` put them
// (as `make install`, the Debian package and the release lay them out) with the installed binary
// on PATH. A font added or removed must show up in what they print, a monitor that dies must be
// started again without losing a change, and when the reader ends its monitor must end too. A
// monitor that cannot start (it ends before its start-up line, or is not there) must make each of
// them say why and stop with status 1, not retry forever nor end as a success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/isolated_fontconfig.h"
#include "support/process.h"

namespace fontpulse::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the push path reports within milliseconds, and a restart takes a second.
constexpr milliseconds kDeadline{10'000};

struct Example {
  const char* name;
  std::vector<std::string> command;  // interpreter and script, relative to examples/
};

void PrintTo(const Example& example, std::ostream* out) { *out << example.name; }

enum class Where { kSourceTree, kInstalled };
void PrintTo(Where where, std::ostream* out) {
  *out << (where == Where::kInstalled ? "installed" : "from the source tree");
}

// The running children of `parent` whose command name is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses, so cut at the last ')'.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1) != name) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z') found.push_back(std::stoi(pid));
  }
  return found;
}

// Installs this build under `prefix`, as `make install PREFIX=...` does; returns its examples.
fs::path installedExamples(const fs::path& prefix) {
  const ProcessResult installed =
      runToCompletion({FONTPULSE_CMAKE, "--install", FONTPULSE_BUILD_DIR, "--prefix", prefix},
                      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
  return prefix / "share/doc/fontpulse/examples";
}

struct ExamplesTest : ::testing::TestWithParam<std::tuple<Example, Where>> {
  void SetUp() override {
    // A monitor whose reader is gone is re-parented to this process, so that it can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "DejaVuSans.ttf");
    const auto& [example, where] = GetParam();
    fs::path examples = FONTPULSE_EXAMPLES;
    std::string path = "PATH=/usr/bin:/bin";
    std::vector<std::string> env = fontconfig.environment();
    if (where == Where::kInstalled) {
      const fs::path prefix = fontconfig.root / "prefix";
      examples = installedExamples(prefix);
      path = "PATH=" + (prefix / "bin").string() + ":/usr/bin:/bin";
    } else {
      env.push_back(std::string("FONTPULSE_BINARY=") + FONTPULSE_BINARY);
    }
    for (auto& variable : env) {
      if (variable.rfind("PATH=", 0) == 0) variable = path;
    }
    MonitorOptions options;
    options.binary = example.command.front();
    options.arguments = {(examples / example.command.back()).string()};
    reader.emplace(env, options);
  }

  // Reads the example's lines until `expected` arrives; false if it does not within the deadline.
  bool awaitLine(const std::string& expected) {
    for (const auto until = Clock::now() + kDeadline; Clock::now() < until;) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      const auto line = reader->readLine(left);
      if (line && *line == expected + "\n") return true;
    }
    return false;
  }

  // The one monitor the example runs, once it runs; -1 if none comes within the deadline.
  pid_t monitorPid() const {
    for (const auto until = Clock::now() + kDeadline; Clock::now() < until;) {
      const auto monitors = childrenNamed(reader->pid, "fontpulse");
      if (monitors.size() == 1) return monitors.front();
      std::this_thread::sleep_for(milliseconds(20));
    }
    return -1;
  }

  IsolatedFontconfig fontconfig;
  std::optional<MonitorProcess> reader;  // the example, with its output on a pipe
};

TEST_P(ExamplesTest, ReportsChangesRestartsAndTakesTheMonitorAlong) {
  ASSERT_TRUE(awaitLine("ready, font families: 1")) << reader->transcript();

  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "DejaVuSerif.ttf");
  ASSERT_TRUE(awaitLine("added: DejaVu Serif")) << reader->transcript();
  fs::remove(fontconfig.fonts / "DejaVuSerif.ttf");
  ASSERT_TRUE(awaitLine("removed: DejaVu Serif")) << reader->transcript();
  EXPECT_NE(reader->transcript().find("fonts changed at 20"), std::string::npos);

  // A font installed while no monitor runs is found when the next one is ready.
  const pid_t first = monitorPid();
  ASSERT_GT(first, 0) << "no monitor under the example";
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const std::string transcriptBefore = reader->transcript();
  for (const auto until = Clock::now() + kDeadline;
       reader->transcript().find("fontpulse ended", transcriptBefore.size()) == std::string::npos &&
       Clock::now() < until;) {
    reader->readLine(milliseconds(100));
  }
  installFont(testFont("DejaVuSansMono.ttf"), fontconfig.fonts / "DejaVuSansMono.ttf");
  ASSERT_TRUE(awaitLine("added: DejaVu Sans Mono")) << reader->transcript();

  // The example ends as an application does, and its monitor goes with it, cleanly.
  const pid_t second = monitorPid();
  ASSERT_GT(second, 0) << "no monitor under the example after the restart";
  ASSERT_NE(second, first);
  reader->sendSignal(SIGTERM);
  ASSERT_TRUE(reader->waitForExit(kDeadline).has_value());
  int status = -1;
  for (const auto until = Clock::now() + kDeadline;
       ::waitpid(second, &status, WNOHANG) == 0 && Clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the monitor did not end by itself with status 0 once its reader was gone: " << status;
  EXPECT_EQ(reader->standardError(), "");
}

// A monitor that cannot start, as the readers are given it.
struct Unstartable {
  const char* name;
  std::string binary;    // FONTPULSE_BINARY, below the test's root
  std::string reported;  // what the reader's standard error must name
};

void PrintTo(const Unstartable& monitor, std::ostream* out) { *out << monitor.name; }

struct UnstartableMonitorTest : ::testing::TestWithParam<std::tuple<Example, Unstartable>> {
  IsolatedFontconfig fontconfig;
};

TEST_P(UnstartableMonitorTest, ReaderSaysWhyAndStopsWithStatusOne) {
  const auto& [example, monitor] = GetParam();
  // As a binary whose libraries are missing ends: the dynamic loader's message and status 127.
  const fs::path script = fontconfig.root / "exits-127";
  std::ofstream(script) << "#!/bin/sh\n"
                           "echo 'fontpulse: error while loading shared libraries: "
                           "libfontconfig.so.1: cannot open shared object file' >&2\n"
                           "exit 127\n";
  fs::permissions(script, fs::perms::owner_all);
  std::vector<std::string> env = fontconfig.environment();
  env.push_back("FONTPULSE_BINARY=" + (fontconfig.root / monitor.binary).string());
  MonitorOptions options;
  options.binary = example.command.front();
  options.arguments = {(fs::path(FONTPULSE_EXAMPLES) / example.command.back()).string()};
  MonitorProcess reader(env, options);

  const auto status = reader.waitForExit(kDeadline);
  ASSERT_TRUE(status.has_value()) << "still running: " << reader.transcript();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  const std::string said = reader.standardError();
  EXPECT_NE(said.find(monitor.reported), std::string::npos) << said;
  while (reader.readLine(milliseconds(100))) {
  }
  EXPECT_EQ(reader.transcript().find("ready"), std::string::npos) << reader.transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Readers, UnstartableMonitorTest,
    ::testing::Combine(::testing::Values(Example{"Node", {"/usr/bin/node", "node/watch-fonts.js"}},
                                         Example{"Python",
                                                 {"/usr/bin/python3", "python/watch_fonts.py"}},
                                         Example{"Shell", {"/bin/sh", "shell/watch-fonts.sh"}}),
                       ::testing::Values(Unstartable{"Exits127", "exits-127", "status 127"},
                                         Unstartable{"Missing", "missing", "/missing"})),
    [](const auto& instance) {
      return std::string(std::get<Example>(instance.param).name) +
             std::get<Unstartable>(instance.param).name;
    });

std::string testName(const ::testing::TestParamInfo<ExamplesTest::ParamType>& instance) {
  const bool installed = std::get<Where>(instance.param) == Where::kInstalled;
  return std::string(std::get<Example>(instance.param).name) +
         (installed ? "Installed" : "FromSource");
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ExamplesTest,
    ::testing::Combine(::testing::Values(Example{"Node", {"/usr/bin/node", "node/watch-fonts.js"}},
                                         Example{"Python",
                                                 {"/usr/bin/python3", "python/watch_fonts.py"}},
                                         Example{"Shell", {"/bin/sh", "shell/watch-fonts.sh"}}),
                       ::testing::Values(Where::kSourceTree, Where::kInstalled)),
    testName);

}  // namespace
}  // namespace fontpulse::testing
