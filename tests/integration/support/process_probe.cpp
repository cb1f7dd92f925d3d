// Reading a running process's state from /proc.
#include "support/process_probe.h"

#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

fs::path procPath(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

// The descriptors of an inotify instance read as this link target.
bool isInotify(const fs::directory_entry& fd) {
  // A descriptor closed in the meantime gives an empty target, which counts as no inotify instance
  // instead of throwing.
  std::error_code ignored;
  return fs::read_symlink(fd.path(), ignored) == "anon_inode:inotify";
}

// The whole of a small /proc file, "" when it cannot be read: a process may end while its files
// are read, and a stream would then throw.
std::string procFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  // An error in mid-read ends the loop like end of file does, and what was read until then is
  // returned.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// Goes through all of /proc and compares the parent that each process's stat file names. This is a
// snapshot: a process started during the walk may be missed.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Only the entries named by a number are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = procFile(entry.path() / "stat");
    // The command name stands in parentheses and may hold some itself, so the last one ends it. In
    // "12 (a) b) S 1" the fields after it are "S" and "1": sleeping, with parent 1.
    const std::size_t after = stat.rfind(')');
    if (after == std::string::npos) continue;
    std::istringstream fields(stat.substr(after + 1));
    char state = 0;
    pid_t parentOfEntry = 0;
    if (fields >> state >> parentOfEntry && parentOfEntry == parent && state != 'Z') {
      children.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return children;
}

std::chrono::milliseconds cpuTime(pid_t pid) {
  std::ifstream in(procPath(pid) / "stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses; the fields after it are plain numbers.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  // The process number and the command name are fields 1 and 2 and have been cut off, so the first
  // one read here is field 3.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stoll(field);  // utime, stime
    if (index == 15) break;
  }
  // Multiplying first keeps the fraction of a second: at 100 ticks a second, 7 ticks give 70 ms,
  // where dividing first would give 0.
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

std::size_t residentKilobytes(pid_t pid) {
  std::ifstream status(procPath(pid) / "status");
  for (std::string line; std::getline(status, line);) {
    // The conversion skips the blanks before the number and stops at the unit after it. Without
    // such a line, or without the file, the result is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

long voluntaryWakeups(pid_t pid) {
  std::ifstream status(procPath(pid) / "status");
  const std::string field = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    // The match must be at the start of the line, because "nonvoluntary_ctxt_switches:" contains
    // the same text.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return 0;
}

// Throws when the directory cannot be opened, as when the process has gone. For the caller's own
// pid the count includes the descriptor that the iterator itself holds.
std::size_t openDescriptorCount(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator(procPath(pid) / "fd")) ++count;
  return count;
}

// Compares each descriptor of one process with each of the other, so a file open under several
// numbers gives several entries.
std::vector<std::string> openFilesSharedBy(pid_t first, pid_t second) {
  std::vector<std::pair<int, std::string>> ofSecond;
  std::error_code ignored;
  for (const auto& fd : fs::directory_iterator(procPath(second) / "fd", ignored)) {
    ofSecond.emplace_back(std::stoi(fd.path().filename().string()),
                          fs::read_symlink(fd.path(), ignored).string());
  }
  std::vector<std::string> shared;
  for (const auto& fd : fs::directory_iterator(procPath(first) / "fd", ignored)) {
    const int number = std::stoi(fd.path().filename().string());
    for (const auto& [other, target] : ofSecond) {
      // kcmp gives 0 for the same open file, a positive number for different ones and -1 on
      // failure. Equal link targets would not do as proof, since two separate opens of one path
      // have the same target.
      const long order = ::syscall(SYS_kcmp, first, second, KCMP_FILE, number, other);
      if (order == 0 || order < 0) {
        shared.push_back(std::to_string(number) + " and " + std::to_string(other) + ": " +
                         (order == 0 ? target : std::string("kcmp: ") + std::strerror(errno)));
      }
    }
  }
  return shared;
}

// The counts of /proc/PID/io include those of the children reaped; the main thread's own, in
// /proc/PID/task/PID/io, do not. Every process measured here has that one thread.
std::size_t bytesWrittenIn(const fs::path& io) {
  // The file is made of pairs of a name and a number; "wchar:" counts the bytes handed to write
  // calls. An unreadable file gives 0.
  std::istringstream fields(procFile(io));
  for (std::string name, value; fields >> name >> value;) {
    if (name == "wchar:") return std::stoul(value);
  }
  return 0;
}

std::size_t bytesWrittenBy(pid_t pid) {
  return bytesWrittenIn(procPath(pid) / "task" / std::to_string(pid) / "io");
}

std::size_t bytesWrittenByReapedChildren(pid_t pid) {
  // The process's own count is read first: as both only grow, the total read after it is not the
  // smaller one while the process lives.
  const std::size_t own = bytesWrittenBy(pid);
  const std::size_t all = bytesWrittenIn(procPath(pid) / "io");
  // With 900 in all and 500 of its own, 400 came from children. If the process ends between the
  // two reads the total is 0, and the smaller value keeps the unsigned difference at 0 instead of
  // wrapping round.
  return all - std::min(own, all);
}

void waitForAnswerCollected(pid_t pid, std::chrono::milliseconds within) {
  const std::size_t before = bytesWrittenByReapedChildren(pid);
  const auto until = std::chrono::steady_clock::now() + within;
  while (bytesWrittenByReapedChildren(pid) == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child is reaped before the monitor takes its answer in (the watches it asks for again
  // among it): that is done once the monitor waits in its main loop again.
  const auto waiting = [&] {
    const std::optional<BlockedCall> call = blockedCall(pid);
    return call && (call->number == SYS_epoll_pwait2 || call->number == SYS_epoll_wait ||
                    call->number == SYS_epoll_pwait);
  };
  while (!waiting() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::size_t inotifyInstanceCount(pid_t pid) {
  std::size_t count = 0;
  for (const auto& fd : fs::directory_iterator(procPath(pid) / "fd")) count += isInotify(fd);
  return count;
}

// The fdinfo file of an inotify descriptor has one "inotify wd:" line for each watch, so counting
// these lines over all instances gives the total.
std::size_t inotifyWatchCount(pid_t pid) {
  std::size_t count = 0;
  for (const auto& fd : fs::directory_iterator(procPath(pid) / "fd")) {
    if (!isInotify(fd)) continue;
    std::ifstream info(procPath(pid) / "fdinfo" / fd.path().filename());
    for (std::string line; std::getline(info, line);) count += line.rfind("inotify wd:", 0) == 0;
  }
  return count;
}

// The file holds "running" for a process on the CPU, and -1 for one blocked outside a system call;
// both give nothing. The argument is parsed as unsigned, since a value with the top bit set does
// not fit a long, and the cast then brings back the sign: AT_FDCWD comes out as -100.
std::optional<BlockedCall> blockedCall(pid_t pid) {
  std::ifstream in(procPath(pid) / "syscall");
  std::string number;
  std::string argument;
  if (!(in >> number) || number == "running" || number == "-1") return std::nullopt;
  in >> argument;
  // The arguments are the registers' 64 bits in hexadecimal: AT_FDCWD reads 0xffffffffffffff9c.
  return BlockedCall{std::stol(number), static_cast<long>(std::stoull(argument, nullptr, 16))};
}

}  // namespace fontpulse::testing
