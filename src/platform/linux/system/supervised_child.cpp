// Forking, watching and collecting supervised children.
#include "system/supervised_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/posix/eintr.h"

namespace fontpulse::platform {
namespace {

// Everything the child must not hold: the monitor's epoll, inotify and timer descriptors, and
// above all no copy of a pipe that its reader watches for end-of-file. close_range(2) is a single
// call on kernels since 5.9; older ones get the loop.
void closeDescriptorsFrom(int first, int keep) {
  const auto closeRange = [](unsigned from, unsigned to) {
    if (from > to) return;
    if (::syscall(SYS_close_range, from, to, 0U) == 0) return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    const unsigned last = limit > 0 && static_cast<unsigned long>(limit) < to
                              ? static_cast<unsigned>(limit) - 1
                              : (to == UINT_MAX ? 65535U : to);
    // Most of these numbers are not open: EBADF is what closing them is expected to give.
    for (unsigned fd = from; fd <= last; ++fd) (void)::close(static_cast<int>(fd));
  };
  if (keep > first) closeRange(static_cast<unsigned>(first), static_cast<unsigned>(keep) - 1);
  closeRange(static_cast<unsigned>(keep) + 1, UINT_MAX);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A load holds the font names and patterns of one configuration: far less than this even for the
// largest collections. A child that needs more (a configuration file that never ends) fails its
// allocations instead of taking the machine's memory. Under the sanitizers the address space is
// reserved in terabytes at start-up, so no limit on data can hold there.
constexpr rlim_t kMostChildData = 256UL * 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitized = false;
#endif

void limitChildMemory() {
  if (kAddressSanitized) return;
  const rlimit data{kMostChildData, kMostChildData};
  if (::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(kChildSetupFailed);
}

// The child's own descriptors are closed before it opens anything, so that it needs no more than
// the monitor left free: one for the null device, while the monitor held its result pipe.
[[noreturn]] void runChild(pid_t parent, int result,
                           const std::function<std::optional<std::string>()>& work) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(kChildSetupFailed);
  // The monitor may have died before the line above: then nobody is left to wait for a result.
  if (::getppid() != parent) ::_exit(kChildSetupFailed);
  const rlimit noCore{0, 0};
  // A core file is only spared, never relied on: a child that cannot drop it still loads.
  (void)::setrlimit(RLIMIT_CORE, &noCore);
  limitChildMemory();
  if (::signal(SIGPIPE, SIG_DFL) == SIG_ERR) ::_exit(kChildSetupFailed);
  if (result <= STDERR_FILENO) ::_exit(kChildSetupFailed);
  closeDescriptorsFrom(STDERR_FILENO + 1, result);
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) ::_exit(kChildSetupFailed);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::dup2(null, fd) < 0) ::_exit(kChildSetupFailed);
  }
  // The null device stays reachable through 0, 1 and 2.
  if (null > STDERR_FILENO) (void)::close(null);
  const std::optional<std::string> answer = work();
  // _exit, not exit: the monitor's exit handlers and destructors are not the child's to run.
  ::_exit(answer && writeAll(result, *answer) ? 0 : 1);
}

// utime and stime of /proc/PID/stat, fields 14 and 15, after the command name in parentheses.
std::uint64_t cpuTicksOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  char text[1024];
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  // Only read: closing it cannot lose anything.
  (void)std::fclose(file);
  text[length] = '\0';
  const char* after = std::strrchr(text, ')');
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  if (after == nullptr ||
      std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2) {
    return 0;
  }
  return utime + stime;
}

// rchar and wchar of /proc/PID/io: bytes read and written, from the page cache too.
std::uint64_t ioBytesOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  unsigned long long total = 0;
  char name[32];
  unsigned long long value = 0;
  while (std::fscanf(file, "%31s %llu", name, &value) == 2) {
    if (std::strcmp(name, "rchar:") == 0 || std::strcmp(name, "wchar:") == 0) total += value;
  }
  // Only read: closing it cannot lose anything.
  (void)std::fclose(file);
  return total;
}

}  // namespace

std::optional<SupervisedChild> startSupervisedChild(
    const std::function<std::optional<std::string>()>& work) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd readEnd{ends[0]};
  UniqueFd writeEnd{ends[1]};
  if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) return std::nullopt;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) runChild(parent, writeEnd.get(), work);

  SupervisedChild child;
  child.pid = pid;
  child.output = std::move(readEnd);
  // Always close-on-exec. Without it (a kernel before 5.3) the child's end is asked for at its
  // progress checks.
  child.ended.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
  child.started = std::chrono::steady_clock::now();
  child.lastProgress = child.started;
  return child;
}

bool readChildOutput(SupervisedChild& child) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t length =
        retryOnEintr([&] { return ::read(child.output.get(), buffer, sizeof buffer); });
    if (length > 0) {
      child.received.append(buffer, static_cast<std::size_t>(length));
      continue;
    }
    return length == 0 || errno != EAGAIN;
  }
}

bool childMadeProgress(SupervisedChild& child) {
  const std::uint64_t mark = cpuTicksOf(child.pid) * 1'000'003 + ioBytesOf(child.pid);
  if (mark == child.progressMark) return false;
  child.progressMark = mark;
  child.lastProgress = std::chrono::steady_clock::now();
  return true;
}

std::optional<ChildEnd> collectedChild(SupervisedChild& child) {
  if (child.pid <= 0) return ChildEnd::kCouldNotRun;
  int status = 0;
  const pid_t reaped = retryOnEintr([&] { return ::waitpid(child.pid, &status, WNOHANG); });
  if (reaped == 0) return std::nullopt;
  child.pid = -1;
  child.output.reset();
  child.ended.reset();
  if (reaped < 0) return ChildEnd::kFailed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kChildSetupFailed) return ChildEnd::kCouldNotRun;
  if (child.killed) return ChildEnd::kKilled;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ChildEnd::kSucceeded;
  return ChildEnd::kFailed;
}

void killChild(SupervisedChild& child) {
  if (child.pid <= 0) return;
  // ESRCH only: the child ended on its own since, and is collected all the same.
  (void)::kill(child.pid, SIGKILL);
  child.killed = true;
}

}  // namespace fontpulse::platform
