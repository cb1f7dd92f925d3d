// Standard output as a pipe, a regular file, a terminal or /dev/null: the monitor writes whole
// lines to each, and a reader that stops reading holds it up without losing or tearing a line; a
// terminal that hangs up is a reader gone, and with no standard output at all it does not start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// A change must be reported by the next poll tick at the latest.
constexpr milliseconds kPollDeadline{15'000};
// {"type":"fonts-changed","changedAt":"...Z"} and a line feed.
constexpr std::size_t kChangeLineBytes = 60;

// Collects everything that arrives on `fd` on a thread of its own until end of file (or EIO, which
// a terminal's master side gives once the last holder of its other side has gone).
struct Drain {
  explicit Drain(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~Drain() {
    finish();
    ::close(fd_);
  }
  // Waits for end of file: everything the writers wrote is then in text().
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  std::string text() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  void run() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      const std::lock_guard<std::mutex> lock(mutex_);
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int fd_;
  std::mutex mutex_;
  std::string bytes_;
  std::thread thread_;
};

// The lines of `text`, each with its line feed; a last piece without one is returned as it is.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

// Everything the monitor wrote is its start-up line followed by whole change lines.
void expectWholeLines(const std::string& text, std::size_t atLeast) {
  const std::vector<std::string> lines = splitLines(text);
  ASSERT_GE(lines.size(), atLeast) << text;
  EXPECT_EQ(lines.front(), kReadyLine) << text;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(isChangeLine(lines[i])) << "line " << i << " is torn or merged: " << lines[i];
  }
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A terminal turns each line feed into a carriage return and a line feed on its way out.
std::string withoutCarriageReturns(std::string text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

enum class Destination { Pipe, RegularFile, Terminal, NullDevice };

struct OutputDestinationTest : ::testing::TestWithParam<Destination> {
  void SetUp() override { installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf"); }
  IsolatedFontconfig fontconfig;
};

// Two changes of the family list, each waited for, then SIGTERM: what arrived is whole lines only.
// /dev/null keeps nothing to check, so there the monitor is only required to have written the
// lines and to stay up, quiet and idle until the signal.
TEST_P(OutputDestinationTest, EveryLineArrivesWhole) {
  const Destination destination = GetParam();
  const fs::path file = fontconfig.root / "output.jsonl";
  int childEnd = -1;
  std::unique_ptr<Drain> drain;
  switch (destination) {
    case Destination::Pipe: {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      drain = std::make_unique<Drain>(fds[0]);
      childEnd = fds[1];
      break;
    }
    case Destination::RegularFile:
      childEnd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      break;
    case Destination::Terminal: {
      int master = -1;
      ASSERT_EQ(::openpty(&master, &childEnd, nullptr, nullptr, nullptr), 0);
      ::fcntl(master, F_SETFD, FD_CLOEXEC);
      ::fcntl(childEnd, F_SETFD, FD_CLOEXEC);
      drain = std::make_unique<Drain>(master);
      break;
    }
    case Destination::NullDevice:
      childEnd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      break;
  }
  ASSERT_GE(childEnd, 0);
  MonitorOptions options;
  options.output = childEnd;
  MonitorProcess monitor(fontconfig.environment(), options);
  ::close(childEnd);

  const auto received = [&]() -> std::string {
    if (destination == Destination::RegularFile) return fileBytes(file);
    if (destination == Destination::Terminal) return withoutCarriageReturns(drain->text());
    return drain ? drain->text() : std::string();
  };
  // /dev/null keeps nothing to read back; there the bytes the monitor wrote count instead, the
  // start-up line and then change lines. The sanitizers' runtime writes on its own, which makes
  // that count say nothing: there the wait is one poll interval.
  const auto written = [&] {
    if (destination != Destination::NullDevice) return lineCount(received());
    const std::size_t bytes = bytesWrittenBy(monitor.pid);
    const std::size_t ready = std::string_view(kReadyLine).size();
    return bytes < ready ? 0 : 1 + (bytes - ready) / kChangeLineBytes;
  };
  const auto waitForLines = [&](std::size_t count) {
    const auto deadline = Clock::now() + kPollDeadline;
    if (destination == Destination::NullDevice && FONTPULSE_SANITIZED) {
      std::this_thread::sleep_for(milliseconds(6'000));
      return;
    }
    while (written() < count && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_GE(written(), count) << received();
  };

  waitForLines(1);
  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  waitForLines(2);
  fs::remove(fontconfig.fonts / "sans.ttf");
  waitForLines(3);

  EXPECT_FALSE(monitor.waitForExit(milliseconds(0)).has_value()) << "the monitor ended early";
  EXPECT_LT(cpuTime(monitor.pid), milliseconds(2'000)) << "the monitor kept busy";
  monitor.sendSignal(SIGTERM);
  const auto status = monitor.waitForExit(milliseconds(10'000));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  EXPECT_EQ(monitor.standardError(), "");
  if (drain) drain->finish();
  if (destination != Destination::NullDevice) expectWholeLines(received(), 3);
}

const char* nameOf(Destination destination) {
  static const char* const kNames[] = {"Pipe", "RegularFile", "Terminal", "NullDevice"};
  return kNames[static_cast<int>(destination)];
}
void PrintTo(Destination destination, std::ostream* out) { *out << nameOf(destination); }
std::string destinationName(const ::testing::TestParamInfo<Destination>& destination) {
  return nameOf(destination.param);
}

INSTANTIATE_TEST_SUITE_P(Destinations, OutputDestinationTest,
                         ::testing::Values(Destination::Pipe, Destination::RegularFile,
                                           Destination::Terminal, Destination::NullDevice),
                         destinationName);

// Reads whatever `fd` offers until it has been quiet for `quiet`.
void readUntilQuiet(int fd, std::string& into, milliseconds quiet) {
  char buffer[4096];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(quiet.count())) <= 0) return;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

std::size_t bytesQueued(int fd) {
  int queued = 0;
  ::ioctl(fd, FIONREAD, &queued);
  return static_cast<std::size_t>(queued);
}

// The reader stops for 30 s while a font comes and goes every 200 ms, each change a line: the
// smallest pipe (one page, 68 lines) fills in about 15 s. From then on the monitor must sit in a
// blocking write to fd 1 (or, on a pipe inherited non-blocking, in poll waiting to write) holding
// its line, spending no CPU; when the reader comes back, every line arrives whole and the monitor
// goes on reporting.
struct StalledReaderTest : ::testing::TestWithParam<bool> {
  IsolatedFontconfig fontconfig;
};

TEST_P(StalledReaderTest, MonitorWaitsWithoutSpinningThenLosesNoLine) {
  const bool nonBlocking = GetParam();
  constexpr auto kStall = std::chrono::seconds(30);
  constexpr milliseconds kChangeSpacing{200};
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int reader = fds[0];
  ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
  if (nonBlocking) ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  MonitorOptions options;
  options.output = fds[1];
  MonitorProcess monitor(fontconfig.environment(), options);
  ::close(fds[1]);
  std::string received;
  readUntilQuiet(reader, received, milliseconds(10'000));
  ASSERT_EQ(received, kReadyLine);

  const fs::path toggled = fontconfig.fonts / "serif.ttf";
  std::optional<Clock::time_point> filledAt;
  std::chrono::milliseconds cpuWhenFilled{0};
  int blockedSamples = 0;
  const auto start = Clock::now();
  for (int change = 0; Clock::now() - start < kStall; ++change) {
    if (change % 2 == 0) {
      installFont(testFont("DejaVuSerif.ttf"), toggled);
    } else {
      fs::remove(toggled);
    }
    std::this_thread::sleep_for(kChangeSpacing);
    if (!filledAt && bytesQueued(reader) > 4096 - 60) {
      filledAt = Clock::now();
      cpuWhenFilled = cpuTime(monitor.pid);
    }
    // A moment after the pipe filled, the monitor must be waiting to write, and stay so.
    if (filledAt && Clock::now() - *filledAt > milliseconds(500)) {
      const auto call = blockedCall(monitor.pid);
      ASSERT_TRUE(call.has_value()) << "the monitor is running while its pipe is full";
      const bool writing = call->number == SYS_write && call->firstArgument == 1;
      const bool polling = call->number == SYS_poll || call->number == SYS_ppoll;
      ASSERT_TRUE(writing || (nonBlocking && polling)) << "blocked in system call " << call->number;
      ++blockedSamples;
    }
  }
  ASSERT_TRUE(filledAt.has_value()) << "the pipe never filled: " << bytesQueued(reader);
  EXPECT_GE(blockedSamples, 10);
  EXPECT_LT(cpuTime(monitor.pid) - cpuWhenFilled, milliseconds(300)) << "spun while blocked";

  readUntilQuiet(reader, received, milliseconds(1'500));
  installFont(testFont("DejaVuSansMono.ttf"), fontconfig.fonts / "mono.ttf");
  const std::size_t before = received.size();
  readUntilQuiet(reader, received, milliseconds(1'500));
  EXPECT_GT(received.size(), before) << "nothing reported after the reader came back";
  // The pipe's 68 lines, the one held in the write, and at least one more after it.
  expectWholeLines(received, 1 + 68 + 2);
  EXPECT_EQ(monitor.standardError(), "");
  ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(WriteEnd, StalledReaderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& nonBlocking) {
                           return std::string(nonBlocking.param ? "NonBlocking" : "Blocking");
                         });

// The reader goes away while the monitor waits to write a line into its full pipe (or, on a pipe
// inherited non-blocking, waits in poll for room): the write then fails with EPIPE, which is how a
// reader's leaving shows and no failure to report. The monitor ends at once with status 0.
struct ReaderGoneMidWriteTest : ::testing::TestWithParam<bool> {
  IsolatedFontconfig fontconfig;
};

TEST_P(ReaderGoneMidWriteTest, EndsWithStatusZero) {
  const bool nonBlocking = GetParam();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int reader = fds[0];
  ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
  if (nonBlocking) ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  MonitorOptions options;
  options.output = fds[1];
  MonitorProcess monitor(fontconfig.environment(), options);
  std::string received;
  for (const auto until = Clock::now() + milliseconds(10'000);
       received.find('\n') == std::string::npos && Clock::now() < until;) {
    readUntilQuiet(reader, received, milliseconds(100));
  }
  ASSERT_EQ(received, kReadyLine);
  // The pipe is filled from this side, so that the line for the next change cannot go in.
  const std::string filler(4096, 'x');
  ASSERT_EQ(::write(fds[1], filler.data(), filler.size()), 4096);
  ::close(fds[1]);

  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  const auto waitingToWrite = [&] {
    const auto call = blockedCall(monitor.pid);
    if (!call) return false;
    if (nonBlocking) return call->number == SYS_poll || call->number == SYS_ppoll;
    return call->number == SYS_write && call->firstArgument == 1;
  };
  for (const auto until = Clock::now() + kPollDeadline;
       !waitingToWrite() && Clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(waitingToWrite()) << "the monitor never waited to write its line";

  ::close(reader);
  const auto status = monitor.waitForExit(milliseconds(5'000));
  ASSERT_TRUE(status.has_value()) << "still running after its reader went";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_EQ(monitor.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(WriteEnd, ReaderGoneMidWriteTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& nonBlocking) {
                           return std::string(nonBlocking.param ? "NonBlocking" : "Blocking");
                         });

// A terminal that is not the monitor's controlling terminal (a pseudo-terminal that a program
// opened to show it) loses its reader when the program closes its side: the monitor ends with
// status 0, whether it was idle then (the hang-up is noticed at once, as a pipe's reader going is)
// or waiting to write a line that the terminal, stopped by its other side, does not take (the
// write then fails with EIO).
enum class TerminalState { Idle, WaitingToWrite };
const char* nameOf(TerminalState state) {
  return state == TerminalState::Idle ? "Idle" : "WaitingToWrite";
}
void PrintTo(TerminalState state, std::ostream* out) { *out << nameOf(state); }

struct TerminalHangUpTest : ::testing::TestWithParam<TerminalState> {
  IsolatedFontconfig fontconfig;
};

TEST_P(TerminalHangUpTest, EndsWithStatusZero) {
  const TerminalState state = GetParam();
  int master = -1;
  int terminal = -1;
  // Raw, but with output flow control, which the other side may use to stop it.
  termios raw{};
  ::cfmakeraw(&raw);
  raw.c_iflag |= IXON;
  raw.c_cc[VSTOP] = '\x13';
  raw.c_cc[VSTART] = '\x11';
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, &raw, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
  MonitorOptions options;
  options.output = terminal;
  MonitorProcess monitor(fontconfig.environment(), options);
  ::close(terminal);
  std::string received;
  for (const auto until = Clock::now() + milliseconds(10'000);
       received.find('\n') == std::string::npos && Clock::now() < until;) {
    readUntilQuiet(master, received, milliseconds(100));
  }
  ASSERT_EQ(received, kReadyLine);

  if (state == TerminalState::WaitingToWrite) {
    // Stopped by its other side (XOFF, as a user's Ctrl-S stops a terminal), the terminal takes
    // no more output: the line for the next change cannot go in.
    ASSERT_EQ(::write(master, "\x13", 1), 1);
    installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
    const auto waitingToWrite = [&] {
      const auto call = blockedCall(monitor.pid);
      return call && call->number == SYS_write && call->firstArgument == 1;
    };
    for (const auto until = Clock::now() + kPollDeadline;
         !waitingToWrite() && Clock::now() < until;) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_TRUE(waitingToWrite()) << "the monitor never waited to write its line";
  }

  ::close(master);
  const auto status = monitor.waitForExit(milliseconds(1'000));
  ASSERT_TRUE(status.has_value()) << "still running a second after its terminal hung up";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_EQ(monitor.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(WhenItHangsUp, TerminalHangUpTest,
                         ::testing::Values(TerminalState::Idle, TerminalState::WaitingToWrite),
                         [](const ::testing::TestParamInfo<TerminalState>& state) {
                           return std::string(nameOf(state.param));
                         });

// With descriptor 1 closed there is nobody to report to: the monitor does not start, ends with
// status 1 and writes nothing, where it would otherwise report for ever to whatever file took
// the number.
TEST(ClosedStandardOutputTest, MonitorDoesNotStart) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  MonitorOptions options;
  options.outputClosed = true;
  MonitorProcess monitor(fontconfig.environment(), options);
  const auto status = monitor.waitForExit(milliseconds(10'000));
  ASSERT_TRUE(status.has_value()) << "running with no standard output";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  EXPECT_EQ(monitor.standardError(), "");
}

}  // namespace
}  // namespace fontpulse::testing
