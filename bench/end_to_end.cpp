// End-to-end figures of the real monitor, each printed as one JSON object on standard output.
//
//     end_to_end push ROOT TRIALS FONT     rename FONT into the watched directory, TRIALS times,
//                                          against the monitor and against a bare inotify watch;
//                                          then a burst of 60 files
//     end_to_end idle ROOT SECONDS         CPU and wakeups of the monitor with nothing changing
//     end_to_end peak-rss ROOT             the monitor's peak RSS after its first poll
//     end_to_end rss-growth ROOT           RSS of this process after 100 and 100 000 calls
//     end_to_end fc-list ROOT RUNS         CPU and peak RSS of `fc-list : family | sort`
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_environment.h"
#include "platform/platform.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace fontpulse::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The monitor's poll interval, which the harness keeps its changes clear of.
constexpr auto kPollInterval = 5s;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// This process's environment with `root`'s fontconfig variables in place of its own.
std::vector<std::string> environmentFor(const fs::path& root) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (name.rfind("FONTCONFIG_", 0) == 0 || name == "HOME" || name.rfind("XDG_", 0) == 0) continue;
    variables.push_back(variable);
  }
  for (const std::string& variable : catalogueEnvironment(root)) variables.push_back(variable);
  return variables;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Starts `argv` with `env`, standard output on a pipe whose reading end is returned through
// `output` (or on /dev/null when `output` is null), standard error on /dev/null.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int* output) {
  int fds[2] = {-1, -1};
  if (output != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  auto args = pointers(argv);
  auto envp = pointers(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(output != nullptr ? fds[1] : null, 1);
    ::dup2(null, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (output != nullptr) {
    ::close(fds[1]);
    *output = fds[0];
  }
  return pid;
}

// The running monitor, its output on a pipe, with a deadline on every read.
struct Monitor {
  explicit Monitor(const fs::path& root) {
    pid = spawn({FONTPULSE_BINARY}, environmentFor(root), &out);
    if (!readLine(10s)) throw std::runtime_error("the monitor did not start");
    readyAt = Clock::now();
  }
  ~Monitor() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(out);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The moment the next whole line arrives, or nothing by `timeout`.
  std::optional<Clock::time_point> readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const std::size_t newline = pending.find('\n'); newline != std::string::npos) {
        pending.erase(0, newline + 1);
        return Clock::now();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) return std::nullopt;
      pollfd ready{out, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int linesWithin(std::chrono::milliseconds window) {
    int lines = 0;
    const auto deadline = Clock::now() + window;
    while (Clock::now() < deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (readLine(left)) ++lines;
    }
    return lines;
  }

  // Waits until no poll tick falls within `clear` from now.
  void keepClearOfTicks(std::chrono::milliseconds clear) {
    for (;;) {
      const auto sinceReady = Clock::now() - readyAt;
      const auto phase = sinceReady % kPollInterval;
      if (phase > 200ms && kPollInterval - phase > clear) return;
      std::this_thread::sleep_for(kPollInterval - phase + 250ms);
    }
  }

  pid_t pid = -1;
  int out = -1;
  std::string pending;
  Clock::time_point readyAt;
};

std::string procField(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream rest(line.substr(field.size() + 1));
      std::string value;
      rest >> value;
      return value;
    }
  }
  return "0";
}

// Seconds on the CPU, to the nanosecond, from the scheduler's own account.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  in >> nanoseconds;
  return nanoseconds / 1e9;
}

std::string jsonList(const std::vector<double>& values) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  out << "]";
  return out.str();
}

// Moves the complete file `staged` into place, as a font installer does, and returns the moment
// just before.
Clock::time_point renameIn(const fs::path& staged, const fs::path& installed) {
  const auto at = Clock::now();
  fs::rename(staged, installed);
  return at;
}

void push(const fs::path& root, int trials, const fs::path& font) {
  const fs::path watched = root / "xdg-data" / "fonts";
  const fs::path staging = root / "staging";
  fs::create_directories(watched);
  fs::create_directories(staging);
  const fs::path staged = staging / "pushed.ttf";
  const fs::path installed = watched / "pushed.ttf";
  fs::copy_file(font, staged, fs::copy_options::overwrite_existing);

  // The floor: the same rename against a bare inotify watch of the same directory.
  std::vector<double> floor;
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  ::inotify_add_watch(inotify, watched.c_str(), IN_MOVED_TO);
  for (int trial = 0; trial < trials; ++trial) {
    const auto at = renameIn(staged, installed);
    alignas(inotify_event) char buffer[4096];
    pollfd ready{inotify, POLLIN, 0};
    if (::poll(&ready, 1, 5000) == 1 && ::read(inotify, buffer, sizeof buffer) > 0) {
      floor.push_back(millisecondsBetween(at, Clock::now()));
    }
    fs::rename(installed, staged);
  }
  ::close(inotify);

  // The monitor: each rename in comes after a quiet spell, clear of the poll ticks; moving the font
  // out again within the same poll interval leaves the family list unchanged at the next tick.
  std::vector<double> latency;
  Monitor monitor(root);
  std::this_thread::sleep_for(1500ms);
  for (int trial = 0; trial < trials; ++trial) {
    monitor.keepClearOfTicks(1500ms);
    const auto at = renameIn(staged, installed);
    if (const auto line = monitor.readLine(5s)) latency.push_back(millisecondsBetween(at, *line));
    std::this_thread::sleep_for(300ms);
    fs::rename(installed, staged);
    monitor.readLine(5s);
    std::this_thread::sleep_for(300ms);
  }

  // A burst: 60 complete files moved in at once, after a quiet spell and clear of a tick.
  std::this_thread::sleep_for(1500ms);
  monitor.keepClearOfTicks(3000ms);
  for (int i = 0; i < 60; ++i)
    fs::copy_file(font, staging / ("burst" + std::to_string(i) + ".ttf"));
  for (int i = 0; i < 60; ++i) {
    const std::string name = "burst" + std::to_string(i) + ".ttf";
    fs::rename(staging / name, watched / name);
  }
  const int burstLines = monitor.linesWithin(2500ms);
  std::cout << "{\"push_ms\":" << jsonList(latency) << ",\"floor_ms\":" << jsonList(floor)
            << ",\"burst_lines\":" << burstLines << "}\n";
}

void idle(const fs::path& root, int seconds) {
  Monitor monitor(root);
  // The first tick's load and the cache writes of start-up are over before counting starts.
  std::this_thread::sleep_for(kPollInterval + 1s);
  const double cpuBefore = cpuSeconds(monitor.pid);
  const long switchesBefore =
      std::stol(procField(monitor.pid, "status", "voluntary_ctxt_switches"));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpuSeconds(monitor.pid) - cpuBefore;
  const long switches =
      std::stol(procField(monitor.pid, "status", "voluntary_ctxt_switches")) - switchesBefore;
  const int lines = monitor.linesWithin(10ms);
  std::cout << "{\"seconds\":" << seconds << ",\"cpu_s\":" << cpu
            << ",\"voluntary_switches\":" << switches << ",\"lines\":" << lines << "}\n";
}

void peakRss(const fs::path& root) {
  Monitor monitor(root);
  std::this_thread::sleep_for(kPollInterval + 1s);
  std::cout << "{\"peak_rss_kb\":" << procField(monitor.pid, "status", "VmHWM") << "}\n";
}

long selfRssKb() { return std::stol(procField(::getpid(), "status", "VmRSS")); }

void rssGrowth(const fs::path& root) {
  adoptCatalogue(root);
  for (int i = 0; i < 100; ++i) platform::availableFontFamilyNames();
  const long after100 = selfRssKb();
  for (int i = 100; i < 100'000; ++i) platform::availableFontFamilyNames();
  const long after100k = selfRssKb();
  std::cout << "{\"rss_after_100_kb\":" << after100 << ",\"rss_after_100000_kb\":" << after100k
            << "}\n";
}

void fcList(const fs::path& root, int runs) {
  double cpu = 0;
  long peak = 0;
  for (int run = 0; run < runs; ++run) {
    const pid_t pid =
        spawn({"/bin/sh", "-c", "fc-list : family | sort"}, environmentFor(root), nullptr);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    peak = std::max(peak, usage.ru_maxrss);
  }
  std::cout << "{\"cpu_ms_per_run\":" << cpu * 1000 / runs << ",\"peak_rss_kb\":" << peak << "}\n";
}

}  // namespace
}  // namespace fontpulse::bench

int main(int argc, char** argv) {
  using namespace fontpulse::bench;
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 4 && args[0] == "push")
    push(args[1], std::stoi(args[2]), args[3]);
  else if (args.size() >= 3 && args[0] == "idle")
    idle(args[1], std::stoi(args[2]));
  else if (args.size() >= 2 && args[0] == "peak-rss")
    peakRss(args[1]);
  else if (args.size() >= 2 && args[0] == "rss-growth")
    rssGrowth(args[1]);
  else if (args.size() >= 3 && args[0] == "fc-list")
    fcList(args[1], std::stoi(args[2]));
  else
    return 2;
  return 0;
}
