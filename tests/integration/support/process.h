// Running programs from a test: the monitor with its standard streams on pipes, and short helper
// commands run to completion.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fontpulse::testing {

using std::chrono::milliseconds;

struct ProcessResult {
  int status = -1;  // as waitpid gives it
  std::string out;
  std::string err;
};

// Runs `argv` with exactly the environment `env` and waits for it to finish.
ProcessResult runToCompletion(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env);

struct MonitorOptions {
  std::vector<std::string> arguments;  // after argv[0]
  std::string input;                   // the whole of standard input, then end of file
  std::string binary = FONTPULSE_BINARY;
  // When set, the monitor's standard output (a file, a terminal, /dev/null) instead of a pipe that
  // this side reads; the caller keeps it open for as long as it needs it.
  int output = -1;
  // When set, the monitor starts with no standard output at all: descriptor 1 is closed.
  bool outputClosed = false;
  // When set, the most file descriptors the monitor may have open (RLIMIT_NOFILE).
  std::optional<unsigned long> descriptorLimit;
  // When set, the largest file it may write, in bytes (RLIMIT_FSIZE).
  std::optional<unsigned long> fileSizeLimit;
  // When set, the most processes its user may have (RLIMIT_NPROC); only a user other than root is
  // held to it, so `binary` then changes user first.
  std::optional<unsigned long> processLimit;
};

// The real monitor binary, started with standard input, output and error on pipes. It is killed
// and reaped when this goes, if it has not ended by then.
struct MonitorProcess {
  MonitorProcess(const std::vector<std::string>& env, const MonitorOptions& options = {});
  ~MonitorProcess();
  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;

  // The next whole line, its line feed included, or nothing if none arrived within `timeout`.
  std::optional<std::string> readLine(milliseconds timeout);
  // Every whole line that arrives within `window`.
  std::vector<std::string> linesWithin(milliseconds window);
  // Reads the start-up line, failing the test if it does not come within `timeout`.
  void expectReady(milliseconds timeout = milliseconds(10'000));

  // Everything the process has written to standard error so far.
  std::string standardError();
  // Everything read from standard output so far, for failure messages.
  const std::string& transcript() const { return transcript_; }

  void closeOutput();  // the reader goes away
  void sendSignal(int signal);
  // The wait status once the process has ended, or nothing if it is still running at `timeout`.
  std::optional<int> waitForExit(milliseconds timeout);

  pid_t pid = -1;

 private:
  bool fillFor(milliseconds timeout);

  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string pending_;
  std::string transcript_;
  std::string errors_;
};

// Closes the reader's end of the monitor's output and expects the monitor to end within `within`,
// and every process it had started to be gone by then too: nothing of it lingers once its reader
// has gone, whatever it was doing.
void expectPromptExitLeavingNothing(MonitorProcess& monitor, milliseconds within);

// Closes the reader's end of the monitor's output and expects the monitor to end by itself with
// status 0 and nothing on standard error. Under the sanitizers this is also their verdict: a leak
// found at exit changes the status.
void expectCleanExitOnceReaderGoes(MonitorProcess& monitor,
                                   milliseconds timeout = milliseconds(30'000));

// A change line as the monitor writes it: {"type":"fonts-changed","changedAt":"...Z"} and a line
// feed, 60 bytes.
bool isChangeLine(const std::string& line);
inline constexpr const char* kReadyLine = "{\"type\":\"ready\"}\n";

}  // namespace fontpulse::testing
