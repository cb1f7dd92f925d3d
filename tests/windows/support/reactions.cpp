// Reading the monitor's lines while an installer runs beside it.
#include "support/reactions.h"

#include <future>
#include <tuple>
#include <utility>

#include "support/wine.h"

namespace fontpulse::testing::wine {

// The remaining time is worked out afresh on each pass, so time spent on one line shortens the
// wait for the next. A readLine that gives nothing does not end the gathering; only the deadline
// does.
std::vector<StampedLine> stampedLinesUntil(MonitorProcess& monitor, SteadyTime until) {
  std::vector<StampedLine> lines;
  for (;;) {
    // The cast truncates, so a remainder under one millisecond counts as zero and ends the loop.
    const auto left =
        std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return lines;
    if (auto line = monitor.readLine(left)) {
      lines.push_back({*line, std::chrono::steady_clock::now(), std::chrono::system_clock::now()});
    }
  }
}

Reaction linesDuring(MonitorProcess& monitor, const std::vector<std::string>& arguments,
                     SteadyTime until) {
  // The reference to arguments stays valid because get() below waits for this thread. The end time
  // is taken here, since get() may be reached long after the installer ended.
  auto installing = std::async(std::launch::async, [&arguments] {
    ProcessResult result = runFontInstaller(arguments);
    return std::pair{result, std::chrono::steady_clock::now()};
  });
  Reaction reaction;
  reaction.lines = stampedLinesUntil(monitor, until);
  std::tie(reaction.installer, reaction.installerEnded) = installing.get();
  reaction.began = beganAt(reaction.installer);
  return reaction;
}

double millisecondsAfter(const Reaction& reaction, const StampedLine& line) {
  // Wall clock times are used because the start stamp comes from another process. The result is
  // negative for a line that arrived before it.
  return std::chrono::duration<double, std::milli>(line.arrivedWallClock - reaction.began).count();
}

}  // namespace fontpulse::testing::wine
