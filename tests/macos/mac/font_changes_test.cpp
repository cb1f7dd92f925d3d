// The macOS backend on Apple's own frameworks, on a Mac only: fonts installed the two ways that
// macOS applications and users install them are reported at once by CoreText's notification on
// the distributed centre, and again by the poll at the next tick; so is their removal. The fonts
// are a system font renamed to families of the tests' own (FONTPULSE_MAC_TEST_FONT and
// FONTPULSE_MAC_TEST_FAMILY choose another).
//
// These cases have never run: they were written where no Mac is available, and run only with
// `make test` on a Mac.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/renamed_font.h"

extern char** environ;

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A notification comes within moments of the change; this is generous for a busy machine.
constexpr milliseconds kPushDeadline{5'000};
// The poll's line comes by the next tick, one 5 s interval after the push at the latest.
constexpr milliseconds kPollDeadline{12'000};

std::string environmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kSourceFont =
    environmentOr("FONTPULSE_MAC_TEST_FONT", "/System/Library/Fonts/Supplemental/Arial.ttf");
const std::string kSourceFamily = environmentOr("FONTPULSE_MAC_TEST_FAMILY", "Arial");

// A family name of the tests' own, as long as the source's: "Fpt", then `tag`, padded with x.
std::string testFamily(const std::string& tag) {
  std::string name = "Fpt" + tag;
  name.resize(kSourceFamily.size(), 'x');
  return name;
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// The real monitor with its standard output on a pipe.
class Monitor {
 public:
  Monitor() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(FONTPULSE_BINARY), nullptr};
    const int spawned = posix_spawn(&pid_, FONTPULSE_BINARY, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + std::string(FONTPULSE_BINARY));
  }
  ~Monitor() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  std::optional<std::string> readLine(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        transcript += line;
        return line;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{out_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Every line that comes within `window`.
  int linesWithin(milliseconds window) {
    int lines = 0;
    const auto deadline = Clock::now() + window;
    while (Clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (readLine(left)) ++lines;
    }
    return lines;
  }

  std::string transcript;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// A change gives its push line at once and the poll's line by the next tick. CoreText may post
// more than one notification for one change: at least one line comes at once, and at least one
// more by the tick.
void expectPushThenPoll(Monitor& monitor, const char* what) {
  ASSERT_TRUE(monitor.readLine(kPushDeadline).has_value())
      << "no push line for " << what << ": " << monitor.transcript;
  EXPECT_GE(monitor.linesWithin(kPollDeadline), 1)
      << "no poll line for " << what << ": " << monitor.transcript;
}

struct MacFontChangesTest : ::testing::Test {
  MacFontChangesTest() {
    std::string pattern = (fs::temp_directory_path() / "fontpulse-mac-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
    staging = pattern;
  }
  ~MacFontChangesTest() override {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  fs::path stagedFont(const std::string& family) const {
    const fs::path path = staging / (family + ".ttf");
    writeRenamedFont(kSourceFont, kSourceFamily, family, path);
    return path;
  }
  fs::path staging;
};

TEST_F(MacFontChangesTest, FontRegisteredForTheSessionAndUnregistered) {
  const fs::path font = stagedFont(testFamily("Rg"));
  Monitor monitor;
  ASSERT_EQ(monitor.readLine(milliseconds(10'000)), "{\"type\":\"ready\"}\n");
  ASSERT_EQ(run({FONTPULSE_REGISTER_FONT, "register", font.string()}), 0);
  expectPushThenPoll(monitor, "the registration");
  ASSERT_EQ(run({FONTPULSE_REGISTER_FONT, "unregister", font.string()}), 0);
  expectPushThenPoll(monitor, "the unregistration");
}

TEST_F(MacFontChangesTest, FontCopiedIntoTheUsersFontsFolderAndRemoved) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const fs::path folder = fs::path(home) / "Library" / "Fonts";
  fs::create_directories(folder);
  const std::string family = testFamily("Lb");
  const fs::path installed = folder / (family + ".ttf");
  const fs::path font = stagedFont(family);
  Monitor monitor;
  ASSERT_EQ(monitor.readLine(milliseconds(10'000)), "{\"type\":\"ready\"}\n");
  fs::copy_file(font, installed, fs::copy_options::overwrite_existing);
  expectPushThenPoll(monitor, "the copy");
  fs::remove(installed);
  expectPushThenPoll(monitor, "the removal");
}

}  // namespace
}  // namespace fontpulse::testing
