// Running the Windows programs of the tests under Wine, in the private prefix that the run's
// set-up made (tests/windows/wine_prefix.sh) and with the wineserver that it keeps for the run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace fontpulse::testing::wine {

// The environment of every Wine process of the tests, and nothing else: the prefix, its server's
// directory, a home of its own, and Wine's own messages off. No display: the prefix runs headless.
std::vector<std::string> environment();

// The prefix's drive C: as a Linux path.
std::filesystem::path driveC();

// The Windows name of a Linux path, through drive Z:, which Wine maps to the root.
std::string windowsPath(const std::filesystem::path& path);

// Options that start fontpulse.exe under Wine with MonitorProcess, its standard output on a Linux
// pipe.
MonitorOptions monitorOptions();

// Runs font_installer.exe with `arguments` to completion; fails the test, with its standard error,
// unless it ends with status 0.
ProcessResult runFontInstaller(const std::vector<std::string>& arguments);

// The moment font_installer.exe stamped on its first line ("began <microseconds>"), just before
// its first change.
std::chrono::system_clock::time_point beganAt(const ProcessResult& installer);

// The family names that a process started now lists, one entry per name.
std::vector<std::string> listedFamilies();

// Runs windows_reader.exe, the reader on the Windows side of a pipe, on fontpulse.exe: it closes
// the pipe after `idle`.
ProcessResult runWindowsReader(std::chrono::milliseconds idle);

// The same reader stops reading a pipe that holds no more than a line and sends WM_FONTCHANGE to
// the monitor's window `broadcasts` times, then reads what came meanwhile.
ProcessResult runStallingReader(int broadcasts);

}  // namespace fontpulse::testing::wine
