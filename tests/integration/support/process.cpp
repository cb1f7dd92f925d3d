// Spawning processes with their standard streams on pipes, and reading their lines with deadlines.
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/process_probe.h"

namespace fontpulse::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Either end is -1 when this side has none to read or close.
struct Pipe {
  int read = -1;
  int write = -1;
};

// Both ends are close-on-exec. The copies that spawn() puts on descriptors 0 to 2 lose that flag,
// so a started program keeps its standard streams and none of the pipe ends. An inherited write
// end would keep a reader from seeing end of file.
Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {fds[0], fds[1]};
}

// The result points into `strings`, which must outlive it unchanged. The closing null is what
// execve() takes as the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Starts `argv` with its standard streams on `in`, `out` and `err` (the child's ends); an `out`
// of -1 leaves it with descriptor 1 closed.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int in, int out, int err,
            const MonitorOptions& limits = {}) {
  // Both arrays are built before the fork, so that the child allocates nothing between fork() and
  // execve().
  auto args = pointers(argv);
  auto envp = pointers(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
    } else {
      ::close(1);
    }
    ::dup2(err, 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (limits.descriptorLimit) {
      // The hard limit stays high, so that a test may raise the soft one again later.
      const rlimit limit{*limits.descriptorLimit, 4096};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limits.fileSizeLimit) {
      const rlimit limit{*limits.fileSizeLimit, *limits.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (limits.processLimit) {
      // Only the soft limit: raising a hard one needs a capability that root may lack in a
      // container.
      rlimit limit{};
      ::getrlimit(RLIMIT_NPROC, &limit);
      // The hard limit read just before is passed back as it was.
      limit.rlim_cur = *limits.processLimit;
      ::setrlimit(RLIMIT_NPROC, &limit);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// Reads until end of file or an error. On a blocking pipe that means until the last write end is
// closed; on a non-blocking one, EAGAIN ends the loop too, so the call returns just what has
// arrived by now.
std::string drain(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return bytes;
    }
  }
}

}  // namespace

ProcessResult runToCompletion(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
  Pipe out = makePipe();
  Pipe err = makePipe();
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The child works on its own copies, so this side's originals are closed next. With a write end
  // still open here, drain() would wait for ever.
  const pid_t pid = spawn(argv, env, null, out.write, err.write);
  ::close(null);
  ::close(out.write);
  ::close(err.write);
  ProcessResult result;
  // Read both pipes on their own so that neither can fill up and stall the child.
  std::thread errReader([&] { result.err = drain(err.read); });
  result.out = drain(out.read);
  // The thread writes to `result.err` and reads `err.read`, so it must be done before that
  // descriptor is closed and the result returned.
  errReader.join();
  ::close(out.read);
  ::close(err.read);
  ::waitpid(pid, &result.status, 0);
  return result;
}

MonitorProcess::MonitorProcess(const std::vector<std::string>& env, const MonitorOptions& options) {
  Pipe in = makePipe();
  // `outputClosed` wins over `output`. In both of those cases the read end stays -1, and
  // readLine() then finds nothing until its timeout.
  Pipe out = options.outputClosed  ? Pipe{}
             : options.output >= 0 ? Pipe{-1, options.output}
                                   : makePipe();
  Pipe err = makePipe();
  std::vector<std::string> argv{options.binary};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  pid = spawn(argv, env, in.read, out.write, err.write, options);
  ::close(in.read);
  // A descriptor that came in through `options.output` belongs to the caller and stays open; only
  // the write end of a pipe made here is closed.
  if (options.output < 0 && out.write >= 0) ::close(out.write);
  ::close(err.write);
  // The input is written before the constructor returns. One larger than the pipe can hold blocks
  // here until the monitor has read enough of it.
  if (!options.input.empty()) {
    [[maybe_unused]] const ssize_t n =
        ::write(in.write, options.input.data(), options.input.size());
  }
  ::close(in.write);
  out_ = out.read;
  // Standard error is made non-blocking so that standardError() can be asked while the monitor
  // runs, without waiting for it to end.
  err_ = err.read;
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

MonitorProcess::~MonitorProcess() {
  // Once waitForExit() has reaped the process its number may be given to another one, which must
  // not be killed here.
  if (!reaped_ && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status_, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

// Makes one poll and at most one read. A timeout, end of file and an error all give false, so the
// caller has to look at the clock to tell whether time is up.
bool MonitorProcess::fillFor(milliseconds timeout) {
  if (out_ < 0) return false;
  pollfd readable{out_, POLLIN, 0};
  const int ready = ::poll(&readable, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(out_, buffer, sizeof buffer);
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  // readLine() takes its lines out of `pending_`, while the transcript keeps everything for
  // failure messages.
  transcript_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// Looks in `pending_` before it looks at the clock, so a line already received is returned even
// with a timeout of zero. With "a\nb" pending it returns "a\n" and leaves "b", which waits for the
// rest of its line.
std::optional<std::string> MonitorProcess::readLine(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!fillFor(left)) {
      // End of file or nothing more before the deadline.
      if (Clock::now() >= deadline) return std::nullopt;
      // At end of file poll() returns at once, and without this pause the loop would spin until
      // the deadline.
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
}

// Takes the whole window, even after end of file. Each readLine() gets only the time left, so a
// steady flow of lines cannot stretch it.
std::vector<std::string> MonitorProcess::linesWithin(milliseconds window) {
  const auto deadline = Clock::now() + window;
  std::vector<std::string> lines;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return lines;
    if (auto line = readLine(left)) lines.push_back(*line);
  }
}

// A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
// failure itself.
void MonitorProcess::expectReady(milliseconds timeout) {
  const auto line = readLine(timeout);
  ASSERT_TRUE(line.has_value()) << "no start-up line; stderr: " << standardError();
  ASSERT_EQ(*line, kReadyLine);
}

std::string MonitorProcess::standardError() {
  // Reading empties the pipe, so the pieces are gathered in `errors_` and each call returns the
  // whole text.
  if (err_ >= 0) errors_ += drain(err_);
  return errors_;
}

void MonitorProcess::closeOutput() {
  if (out_ >= 0) ::close(out_);
  // With -1 neither fillFor() nor the destructor touches the old number, which a later open may
  // have been given.
  out_ = -1;
}

// Call it only before waitForExit() has returned a status, since the number of a reaped process
// can be reused.
void MonitorProcess::sendSignal(int signal) { ::kill(pid, signal); }

// Checks at least once, even with a timeout of zero. The status is kept, so later calls return it
// again without waiting.
std::optional<int> MonitorProcess::waitForExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    if (::waitpid(pid, &status_, WNOHANG) == pid) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return status_;
}

void expectCleanExitOnceReaderGoes(MonitorProcess& monitor, milliseconds timeout) {
  monitor.closeOutput();
  const auto status = monitor.waitForExit(timeout);
  ASSERT_TRUE(status.has_value()) << "still running after its reader went";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  // Read after the process has ended, so that all it wrote is already in the pipe.
  EXPECT_EQ(monitor.standardError(), "");
}

void expectPromptExitLeavingNothing(MonitorProcess& monitor, milliseconds within) {
  // Whatever the monitor leaves behind becomes this process's child, where it can be seen.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // One time budget covers both the monitor and what it leaves behind: with 1000 ms, a monitor
  // that ends after 400 ms leaves its processes 600 ms.
  const auto start = Clock::now();
  monitor.closeOutput();
  const auto status = monitor.waitForExit(within);
  ASSERT_TRUE(status.has_value()) << "still running " << within.count()
                                  << " ms after its reader went";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  // This counts every child of the test process, not just the monitor's, so no other child should
  // be running when this is called.
  std::vector<pid_t> left = childrenOf(::getpid());
  while (!left.empty() && Clock::now() - start < within) {
    std::this_thread::sleep_for(milliseconds(10));
    left = childrenOf(::getpid());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the monitor still running";
  // Stragglers are killed after the failure is recorded, so that they do not run on into later
  // tests.
  for (const pid_t pid : left) ::kill(pid, SIGKILL);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  EXPECT_EQ(monitor.standardError(), "");
}

bool isChangeLine(const std::string& line) {
  static const std::regex form(
      R"(^\{"type":"fonts-changed","changedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}\n$)");
  // The fixed text takes 40 bytes with its line feed and the time 20, which makes 60. The cheap
  // length test spares most other lines the regular expression.
  return line.size() == 60 && std::regex_match(line, form);
}

}  // namespace fontpulse::testing
