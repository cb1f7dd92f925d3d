// Watching fontpulse.exe answer a change: the change is made by font_installer.exe on a thread of
// its own while this side reads the monitor's lines and stamps each as it arrives, so that what
// came when can be judged against the monitor's 5-second ticks.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"

namespace fontpulse::testing::wine {

using SteadyTime = std::chrono::steady_clock::time_point;

// The monitor's poll interval: its ticks come this long apart, the first one this long after the
// start-up line.
inline constexpr std::chrono::seconds kTick{5};

struct StampedLine {
  std::string text;
  SteadyTime arrived;
  std::chrono::system_clock::time_point arrivedWallClock;
};

struct Reaction {
  ProcessResult installer;
  std::chrono::system_clock::time_point began;  // just before the installer's first change
  SteadyTime installerEnded;
  std::vector<StampedLine> lines;  // every line that came until the deadline
};

// Runs font_installer.exe with `arguments` and gathers the monitor's lines until `until`.
Reaction linesDuring(MonitorProcess& monitor, const std::vector<std::string>& arguments,
                     SteadyTime until);

// The lines that arrive until `until`, stamped.
std::vector<StampedLine> stampedLinesUntil(MonitorProcess& monitor, SteadyTime until);

// How long after the installer began `line` arrived, in milliseconds.
double millisecondsAfter(const Reaction& reaction, const StampedLine& line);

}  // namespace fontpulse::testing::wine
