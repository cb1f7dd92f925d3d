// The Wine environment of the tests, and the Windows programs they run in it.
#include "support/wine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>

namespace fontpulse::testing::wine {
namespace fs = std::filesystem;

std::vector<std::string> environment() {
  // As wine_prefix.sh gives it, joined with '|'.
  std::vector<std::string> variables;
  std::istringstream joined(FONTPULSE_WINE_ENVIRONMENT);
  // Splitting happens at each '|', so no variable's value may contain that character. An empty
  // definition gives an empty list.
  for (std::string variable; std::getline(joined, variable, '|');) variables.push_back(variable);
  return variables;
}

fs::path driveC() { return fs::path(FONTPULSE_WINE_RUN_DIR) / "prefix" / "drive_c"; }

std::string windowsPath(const fs::path& path) {
  // The path is made absolute first because drive Z: stands for the root: /tmp/a.ttf becomes
  // Z:\tmp\a.ttf.
  std::string name = "Z:" + fs::absolute(path).string();
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

MonitorOptions monitorOptions() {
  MonitorOptions options;
  options.binary = FONTPULSE_WINE;
  // Wine is the binary that gets started, so the Windows program is passed as its first argument.
  options.arguments = {FONTPULSE_WINDOWS_EXE};
  return options;
}

ProcessResult runFontInstaller(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{FONTPULSE_WINE, FONTPULSE_FONT_INSTALLER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessResult result = runToCompletion(argv, environment());
  // The exit code has meaning only after a normal exit, hence the order of the two tests. EXPECT
  // records the failure without stopping, so the result is still returned. The arguments must not
  // be empty, as the message reads the first one.
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
      << "font_installer " << arguments.front() << ": wait status " << result.status << ", "
      << result.err;
  return result;
}

std::chrono::system_clock::time_point beganAt(const ProcessResult& installer) {
  std::istringstream out(installer.out);
  std::string word;
  long long micros = 0;
  // For "began 1500000" the result is 1.5 seconds after the system clock's epoch. Later output is
  // ignored. When the stamp is missing, the failure is recorded and a time is still returned,
  // which then means nothing.
  if (!(out >> word >> micros) || word != "began") {
    ADD_FAILURE() << "font_installer gave no stamp: " << installer.out;
  }
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

std::vector<std::string> listedFamilies() {
  // A new process is started on each call, so the list is not one cached from an earlier call.
  const ProcessResult listing = runFontInstaller({"families"});
  std::vector<std::string> names;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

ProcessResult runWindowsReader(std::chrono::milliseconds idle) {
  // The idle time is passed as a decimal count of milliseconds. Unlike runFontInstaller, this does
  // not check the exit status; judging the result is left to the caller.
  return runToCompletion({FONTPULSE_WINE, FONTPULSE_WINDOWS_READER, "close",
                          windowsPath(FONTPULSE_WINDOWS_EXE), std::to_string(idle.count())},
                         environment());
}

ProcessResult runStallingReader(int broadcasts) {
  return runToCompletion({FONTPULSE_WINE, FONTPULSE_WINDOWS_READER, "stall",
                          windowsPath(FONTPULSE_WINDOWS_EXE), std::to_string(broadcasts)},
                         environment());
}

}  // namespace fontpulse::testing::wine
