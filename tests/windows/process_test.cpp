// fontpulse.exe under Wine as a process: what it writes when nothing changes, and how it ends when
// its reader goes, read on a Linux pipe and, where Wine lets only a Windows pipe show it, through
// a reader on the Windows side.
#include "support/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "support/reactions.h"
#include "support/wine.h"

namespace fontpulse::testing {
namespace {

using wine::kTick;

constexpr milliseconds kStartDeadline{30'000};
// Ending after a line that found no reader, or at the tick after the reader went, takes Wine this
// long at most on a busy machine, beyond the tick itself.
constexpr milliseconds kExitSlack{2'500};

TEST(ProcessUnderWine, StartUpLineAloneByteExactAndNothingOnStandardError) {
  MonitorProcess monitor(wine::environment(), wine::monitorOptions());
  monitor.expectReady(kStartDeadline);
  // Over a tick with nothing changed: nothing more, not even a line ending.
  EXPECT_TRUE(monitor.linesWithin(kTick + milliseconds(1'500)).empty());
  EXPECT_EQ(monitor.transcript(), kReadyLine);
  EXPECT_EQ(monitor.standardError(), "");
}

// Without DirectWrite there is no catalogue: the monitor cannot report, and says so only by its
// status, with no start-up line and nothing on standard error.
TEST(ProcessUnderWine, WithoutDirectWriteEndsWithStatusOneAndWritesNothing) {
  std::vector<std::string> env = wine::environment();
  env.push_back("WINEDLLOVERRIDES=dwrite=d");
  MonitorProcess monitor(env, wine::monitorOptions());
  const auto status = monitor.waitForExit(kStartDeadline);
  ASSERT_TRUE(status.has_value()) << "still running without DirectWrite";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  EXPECT_TRUE(monitor.linesWithin(milliseconds(500)).empty());
  EXPECT_EQ(monitor.transcript(), "");
  EXPECT_EQ(monitor.standardError(), "");
}

// On a Linux pipe only a write that has something to write finds that the reader went: the
// monitor ends at its next line.
TEST(ProcessUnderWine, EndsWithStatusZeroAtNextLineOnceLinuxReaderHasGone) {
  MonitorProcess monitor(wine::environment(), wine::monitorOptions());
  monitor.expectReady(kStartDeadline);
  monitor.closeOutput();
  wine::runFontInstaller({"broadcast"});
  const auto status = monitor.waitForExit(kExitSlack + milliseconds(3'000));
  ASSERT_TRUE(status.has_value()) << "still running after a change with its reader gone";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_EQ(monitor.standardError(), "");
}

// A Windows reader, as a Windows application that spawned it, going while nothing changes: the
// monitor ends within a tick.
TEST(ProcessUnderWine, EndsWithStatusZeroWithinTickOnceWindowsReaderHasGone) {
  const ProcessResult reader = wine::runWindowsReader(milliseconds(1'000));
  ASSERT_TRUE(WIFEXITED(reader.status) && WEXITSTATUS(reader.status) == 0)
      << "windows_reader: wait status " << reader.status << ", " << reader.err;
  std::smatch parts;
  static const std::regex form(
      R"(^\{"type":"ready"\}\nexit=(\w+) after_ms=(\d+) stderr_bytes=(\d+)\n$)");
  ASSERT_TRUE(std::regex_match(reader.out, parts, form)) << reader.out;
  std::cout << "ended " << parts[2] << " ms after its Windows reader went\n";
  EXPECT_EQ(parts[1], "0") << "exit status";
  EXPECT_LE(std::stol(parts[2]), (kTick + kExitSlack).count());
  EXPECT_EQ(parts[3], "0") << "bytes on standard error";
}

}  // namespace
}  // namespace fontpulse::testing
