// End-to-end figures of the real monitor, each printed as one JSON object on standard output.
//
//     end_to_end push ROOT TRIALS FONT     rename FONT into the watched directory, TRIALS times,
//                                          against the monitor and against a bare inotify watch;
//                                          then a burst of 60 files
//     end_to_end idle ROOT SECONDS FONT LOADS
//                                          CPU and wakeups of the monitor with nothing changing,
//                                          then the CPU of LOADS loads forced one at a time
//     end_to_end install ROOT DIR COUNT RATE FONT
//                                          COUNT copies of FONT written into DIR, RATE a second,
//                                          against the monitor and against a bare inotify reader
//     end_to_end churn ROOT DIR FILES OTHERS RATE SECONDS FONT bare|monitor-only
//                                          FILES copies of FONT in DIR, beside OTHERS copies,
//                                          rewritten in place, RATE writes a second for SECONDS,
//                                          against the same two, or the monitor only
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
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
// `output` (or on /dev/null when `output` is null), standard error on /dev/null, and standard
// input on a pipe whose writing end is returned through `input` (or on /dev/null).
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int* output,
            int* input = nullptr) {
  int fds[2] = {-1, -1};
  int in[2] = {-1, -1};
  if (output != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  if (input != nullptr && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  auto args = pointers(argv);
  auto envp = pointers(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(input != nullptr ? in[0] : null, 0);
    ::dup2(output != nullptr ? fds[1] : null, 1);
    ::dup2(null, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (output != nullptr) {
    ::close(fds[1]);
    *output = fds[0];
  }
  if (input != nullptr) {
    ::close(in[0]);
    *input = in[1];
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

  // The first poll tick after `at`; the monitor's timer starts just before its start-up line.
  Clock::time_point nextTickAfter(Clock::time_point at) const {
    const auto ticks = (at - readyAt) / kPollInterval + 1;
    return readyAt + ticks * kPollInterval;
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

// The fields of /proc/PID/stat after the command name in parentheses, from the state on (field
// 3 of proc(5) is element 0).
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return fields;
  std::istringstream rest(text.substr(paren + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The CPU a process has used, and that of the children it has reaped, which is where the
// monitor's loads land: utime+stime and cutime+cstime of /proc/PID/stat, in clock ticks. Its own
// time is also read from the scheduler's nanosecond account (/proc/PID/schedstat), the same time
// that utime+stime round to ticks; `totalS` adds that to the children's.
struct CpuUse {
  double statS = 0;      // (utime + stime + cutime + cstime) / HZ
  double childrenS = 0;  // (cutime + cstime) / HZ
  double selfS = 0;      // schedstat
  double totalS() const { return selfS + childrenS; }
  CpuUse operator-(const CpuUse& o) const {
    return {statS - o.statS, childrenS - o.childrenS, selfS - o.selfS};
  }
};

CpuUse cpuUseOf(pid_t pid) {
  const std::vector<std::string> fields = statFields(pid);
  if (fields.size() < 15) throw std::runtime_error("no /proc stat for the measured process");
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto ticks = [&](std::size_t field) { return std::stod(fields[field - 3]); };
  CpuUse use;
  use.childrenS = (ticks(16) + ticks(17)) / hz;
  use.statS = (ticks(14) + ticks(15)) / hz + use.childrenS;
  use.selfS = cpuSeconds(pid);
  return use;
}

std::string json(const CpuUse& use) {
  std::ostringstream out;
  out << "{\"stat_s\":" << use.statS << ",\"children_s\":" << use.childrenS
      << ",\"self_s\":" << use.selfS << ",\"total_s\":" << use.totalS() << "}";
  return out.str();
}

// The number of live processes whose parent is `pid`: the monitor's running loads.
int childrenOf(pid_t pid) {
  int children = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> fields = statFields(std::stoi(name));
    if (fields.size() > 1 && fields[1] == std::to_string(pid)) ++children;
  }
  return children;
}

// Waits until `pid` has had no child for 100 ms in a row.
void waitForNoChildren(pid_t pid) {
  const auto deadline = Clock::now() + 60s;
  int quiet = 0;
  while (quiet < 2 && Clock::now() < deadline) {
    quiet = childrenOf(pid) == 0 ? quiet + 1 : 0;
    std::this_thread::sleep_for(50ms);
  }
}

// The catalogue's racy window (two seconds), with a margin: a load whose fingerprint is taken this
// long after the last change is trusted, and the next tick does not load again.
constexpr auto kRacyWindow = 2500ms;

// Waits until the monitor is done with changes that ended at `lastChange`: the loads they posted,
// the loads of the poll ticks up to the first whose fingerprint is clear of the racy window, and
// one tick more, whose poll finds the answer trusted.
void settleAfter(Monitor& monitor, Clock::time_point lastChange) {
  waitForNoChildren(monitor.pid);
  std::this_thread::sleep_until(monitor.nextTickAfter(lastChange + kRacyWindow) + kPollInterval +
                                400ms);
  waitForNoChildren(monitor.pid);
}

// Counts the lines that arrive on `fd` from a thread of its own, so that the writer never waits.
class LineCounter {
 public:
  explicit LineCounter(int fd) : thread_([this, fd] { run(fd); }) {}
  ~LineCounter() { stop(); }
  LineCounter(const LineCounter&) = delete;
  LineCounter& operator=(const LineCounter&) = delete;
  long stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return lines_;
  }

 private:
  void run(int fd) {
    while (!stopping_) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      lines_ += std::count(buffer, buffer + n, '\n');
    }
  }
  std::atomic<bool> stopping_{false};
  std::atomic<long> lines_{0};
  std::thread thread_;
};

// The bare inotify reader of the same directory, which prints "ready" once it watches.
struct BareReader {
  explicit BareReader(const fs::path& dir) {
    pid = spawn({FONTPULSE_BARE_READER, dir.string()}, environmentFor("/"), &out, &in);
    char buffer[16];
    if (::read(out, buffer, sizeof buffer) <= 0) throw std::runtime_error("no bare reader");
  }
  // Stops the reader and returns the events that it read.
  long stop() {
    ::close(in);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    ::waitpid(pid, nullptr, 0);
    ::close(out);
    const std::size_t at = text.find("\"events\":");
    return at == std::string::npos ? -1 : std::stol(text.substr(at + 9));
  }
  pid_t pid = -1;
  int out = -1;
  int in = -1;
};

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// How writeFile treats a file that exists.
enum class Rewrite { kTruncated, kInPlace };

// Writes `bytes` to `path` as cp does: open (creating or truncating), write, close. In place,
// an existing file of the same size is overwritten from its start without being truncated first:
// ext4 starts writeback when a truncated file is closed (auto_da_alloc), which holds a writer to
// about a millisecond a file, so the churn, which rewrites a few files a thousand times a second,
// overwrites them instead. Either way the monitor's watch sees IN_CLOSE_WRITE.
void writeFile(const fs::path& path, const std::string& bytes,
               Rewrite rewrite = Rewrite::kTruncated) {
  const int truncated = rewrite == Rewrite::kTruncated ? O_TRUNC : 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | truncated | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("short write to " + path.string());
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Calls `write(i)` for i = 0 .. count - 1, the i-th at i / rate seconds from now; returns the
// seconds that the writes took.
template <typename Write>
double paced(long count, double rate, Write write) {
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(i) / rate)));
    write(i);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long openDescriptors(pid_t pid) {
  long count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error))
    ++count;
  return count;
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

// Idle, the monitor's own CPU and its children's over `seconds` with nothing changing; then
// `loads` loads forced one at a time, each by a change of mode of a font in a watched directory,
// which the monitor reports and loads for, as a refresh loads with nothing changed.
void idle(const fs::path& root, int seconds, const fs::path& font, int loads) {
  const fs::path probe = root / "xdg-data" / "fonts" / "refresh-probe.ttf";
  if (!fs::exists(probe)) {
    fs::create_directories(probe.parent_path());
    fs::copy_file(font, probe);
    std::this_thread::sleep_for(kRacyWindow);
  }
  Monitor monitor(root);
  // The first tick's load and the cache writes of start-up are over before counting starts.
  std::this_thread::sleep_for(kPollInterval + 1s);
  const CpuUse before = cpuUseOf(monitor.pid);
  const double cpuBefore = cpuSeconds(monitor.pid);
  const long switchesBefore =
      std::stol(procField(monitor.pid, "status", "voluntary_ctxt_switches"));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const CpuUse use = cpuUseOf(monitor.pid) - before;
  const double cpu = cpuSeconds(monitor.pid) - cpuBefore;
  const long switches =
      std::stol(procField(monitor.pid, "status", "voluntary_ctxt_switches")) - switchesBefore;
  const int lines = monitor.linesWithin(10ms);

  CpuUse loaded;
  int loadLines = 0;
  for (int load = 0; load < loads; ++load) {
    monitor.keepClearOfTicks(1500ms);
    const CpuUse start = cpuUseOf(monitor.pid);
    fs::permissions(probe, load % 2 == 0 ? fs::perms(0640) : fs::perms(0644));
    if (monitor.readLine(5s)) ++loadLines;
    waitForNoChildren(monitor.pid);
    const CpuUse one = cpuUseOf(monitor.pid) - start;
    loaded = {loaded.statS + one.statS, loaded.childrenS + one.childrenS, loaded.selfS + one.selfS};
  }
  std::cout << "{\"seconds\":" << seconds << ",\"cpu_s\":" << cpu << ",\"use\":" << json(use)
            << ",\"voluntary_switches\":" << switches << ",\"lines\":" << lines
            << ",\"forced_loads\":" << loads << ",\"forced_load_lines\":" << loadLines
            << ",\"forced\":" << json(loaded) << "}\n";
}

// Empties `dir` and the cache directory of `root`'s configuration.
void emptyFontDir(const fs::path& root, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::remove_all(root / "cache");
  fs::create_directories(root / "cache");
}

// Per installed font: `count` distinct copies of `font` written into `dir` (the font directory of
// `root`'s configuration, emptied first), `rate` a second. Against a bare inotify reader of the
// directory, whose CPU is read a second after the last write, and against the monitor, whose CPU
// is read once the burst has settled, the loads of the poll ticks after it included.
void install(const fs::path& root, const fs::path& dir, int count, double rate,
             const fs::path& font) {
  const std::string bytes = fileBytes(font);
  const auto copyOf = [&](long i) {
    char name[32];
    std::snprintf(name, sizeof name, "installed%05ld.ttf", i);
    return dir / name;
  };

  emptyFontDir(root, dir);
  BareReader reader(dir);
  const CpuUse bareBefore = cpuUseOf(reader.pid);
  const double bareSeconds = paced(count, rate, [&](long i) { writeFile(copyOf(i), bytes); });
  std::this_thread::sleep_for(1s);
  const CpuUse bare = cpuUseOf(reader.pid) - bareBefore;
  const long bareEvents = reader.stop();

  emptyFontDir(root, dir);
  Monitor monitor(root);
  settleAfter(monitor, Clock::now());
  const CpuUse before = cpuUseOf(monitor.pid);
  long lines = 0;
  double seconds = 0;
  {
    LineCounter counter(monitor.out);
    seconds = paced(count, rate, [&](long i) { writeFile(copyOf(i), bytes); });
    settleAfter(monitor, Clock::now());
    lines = counter.stop();
  }
  const CpuUse use = cpuUseOf(monitor.pid) - before;
  std::cout << "{\"count\":" << count << ",\"rate\":" << rate << ",\"font_bytes\":" << bytes.size()
            << ",\"seconds\":" << seconds << ",\"lines\":" << lines << ",\"monitor\":" << json(use)
            << ",\"bare_seconds\":" << bareSeconds << ",\"bare_events\":" << bareEvents
            << ",\"bare\":" << json(bare) << "}\n";
}

struct ProcessState {
  long rssKb = 0;
  long descriptors = 0;
};

ProcessState stateOf(pid_t pid) {
  return {std::stol(procField(pid, "status", "VmRSS")), openDescriptors(pid)};
}

std::string json(const ProcessState& state) {
  return "{\"rss_kb\":" + std::to_string(state.rssKb) +
         ",\"descriptors\":" + std::to_string(state.descriptors) + "}";
}

// Churn: `files` copies of `font` in `dir` rewritten in place in turn, `rate` writes a second for
// `seconds`, against the monitor and, with `bare`, against a bare inotify reader. The directory
// also holds `others` copies that are never written, as a user's font directory does. CPU is
// counted from the first write until the loads that the last one caused are over.
void churn(const fs::path& root, const fs::path& dir, int files, int others, double rate,
           int seconds, const fs::path& font, bool bare) {
  const std::string bytes = fileBytes(font);
  const auto fileOf = [&](long i) { return dir / ("churn" + std::to_string(i % files) + ".ttf"); };
  const long writes = static_cast<long>(rate * seconds);
  const auto rewrite = [&](long i) { writeFile(fileOf(i), bytes, Rewrite::kInPlace); };

  emptyFontDir(root, dir);
  for (int i = 0; i < others; ++i) writeFile(dir / ("other" + std::to_string(i) + ".ttf"), bytes);
  for (int i = 0; i < files; ++i) rewrite(i);
  CpuUse bareUse;
  double bareSeconds = 0;
  long bareEvents = 0;
  if (bare) {
    BareReader reader(dir);
    const CpuUse bareBefore = cpuUseOf(reader.pid);
    bareSeconds = paced(writes, rate, rewrite);
    std::this_thread::sleep_for(1s);
    bareUse = cpuUseOf(reader.pid) - bareBefore;
    bareEvents = reader.stop();
  }

  Monitor monitor(root);
  settleAfter(monitor, Clock::now());
  const ProcessState first = stateOf(monitor.pid);
  const CpuUse before = cpuUseOf(monitor.pid);
  long lines = 0;
  double written = 0;
  const auto start = Clock::now();
  {
    LineCounter counter(monitor.out);
    written = paced(writes, rate, rewrite);
    // The quiet window and the longest wait of the burst coalescing, then the load they post.
    std::this_thread::sleep_for(1500ms);
    waitForNoChildren(monitor.pid);
    lines = counter.stop();
  }
  const CpuUse use = cpuUseOf(monitor.pid) - before;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const ProcessState last = stateOf(monitor.pid);
  std::cout << "{\"files\":" << files << ",\"others\":" << others << ",\"writes\":" << writes
            << ",\"seconds\":" << written << ",\"elapsed\":" << elapsed << ",\"lines\":" << lines
            << ",\"monitor\":" << json(use) << ",\"start\":" << json(first)
            << ",\"end\":" << json(last) << ",\"bare_seconds\":" << bareSeconds
            << ",\"bare_events\":" << bareEvents << ",\"bare\":" << json(bareUse) << "}\n";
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
  else if (args.size() >= 5 && args[0] == "idle")
    idle(args[1], std::stoi(args[2]), args[3], std::stoi(args[4]));
  else if (args.size() >= 6 && args[0] == "install")
    install(args[1], args[2], std::stoi(args[3]), std::stod(args[4]), args[5]);
  else if (args.size() >= 9 && args[0] == "churn")
    churn(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]), std::stod(args[5]),
          std::stoi(args[6]), args[7], args[8] == "bare");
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
