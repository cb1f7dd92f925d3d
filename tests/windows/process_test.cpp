// fontpulse.exe under Wine as a process: what it writes when nothing changes, and how it ends when
// its reader goes, read on a Linux pipe and, where Wine lets only a Windows pipe show it, through
// a reader on the Windows side.
#include "support/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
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

// Run by hand, a console program is what cmd.exe and PowerShell wait for, whose lines go to their
// console, and which Ctrl+C ends; a GUI program would return them to the prompt at once. The
// subsystem is the 16-bit field 68 bytes into the optional header of the PE image.
TEST(ProcessUnderWine, BuiltAsConsoleProgram) {
  std::ifstream exe(FONTPULSE_WINDOWS_EXE, std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(exe), {}};
  const auto at = [&image](std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
      value = value << 8 | static_cast<unsigned char>(image.at(offset + i));
    }
    return value;
  };
  const std::size_t pe = at(0x3C, 4);
  ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  constexpr std::uint32_t kConsoleSubsystem = 3;  // IMAGE_SUBSYSTEM_WINDOWS_CUI; 2 is the GUI's
  EXPECT_EQ(at(pe + 24 + 68, 2), kConsoleSubsystem);
}

// A reader that stops reading must not hold up the programs that talk to the monitor's window: an
// installer that broadcasts WM_FONTCHANGE with SendMessage, and log-off. Every line that the
// monitor wrote meanwhile arrives whole and in order once the reader reads again.
TEST(ProcessUnderWine, WindowAnswersAtOnceWhileReaderStopsReadingAndNoLineIsLost) {
  constexpr int kBroadcasts = 8;
  constexpr long kMostAnswerMs = 100;
  const ProcessResult reader = wine::runStallingReader(kBroadcasts);
  ASSERT_TRUE(WIFEXITED(reader.status) && WEXITSTATUS(reader.status) == 0)
      << "windows_reader: wait status " << reader.status << ", " << reader.err;
  std::istringstream out(reader.out);
  std::string line;
  ASSERT_TRUE(std::getline(out, line)) << reader.out;
  EXPECT_EQ(line + "\n", kReadyLine);
  ASSERT_TRUE(std::getline(out, line) && line.rfind("answered_ms=", 0) == 0) << reader.out;
  std::cout << line << "\n";
  std::istringstream answers(line.substr(std::string("answered_ms=").size()));
  int answered = 0;
  for (std::string answer; std::getline(answers, answer, ',');) {
    ++answered;
    ASSERT_EQ(answer.find("failed"), std::string::npos) << "broadcast " << answered << ": " << line;
    EXPECT_LE(std::stol(answer), kMostAnswerMs) << "broadcast " << answered << ": " << line;
  }
  EXPECT_EQ(answered, kBroadcasts);

  // The first broadcast is posted at once, the rest of the burst gathered into later lines.
  std::vector<std::string> changes;
  std::string rest = reader.out.substr(static_cast<std::size_t>(out.tellg()));
  for (std::size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
    changes.push_back(rest.substr(0, end + 1));
  }
  EXPECT_EQ(rest, "") << "a line cut short";
  EXPECT_GE(changes.size(), 2u) << reader.out;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_TRUE(isChangeLine(changes[i])) << changes[i];
    // The stamps are whole seconds of the same clock: a later line never says an earlier time.
    if (i > 0) {
      EXPECT_LE(changes[i - 1], changes[i]) << reader.out;
    }
  }
}

}  // namespace
}  // namespace fontpulse::testing
