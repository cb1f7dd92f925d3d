// Fontconfig trusts a directory's cache while the directory's mtime is unchanged, and completing a
// file does not change it. A font written in place, in two halves with another fontconfig client
// scanning between them, must still be seen once complete: by both paths and by that client, as
// soon as the push line comes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"
#include "support/stalling_fs.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using Names = std::vector<std::string>;

constexpr milliseconds kPushDeadline{5'000};
constexpr milliseconds kPollDeadline{15'000};

bool lists(const Names& families, const std::string& family) {
  return std::find(families.begin(), families.end(), family) != families.end();
}

struct StaleFontCacheTest : ::testing::Test {
  void SetUp() override { installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf"); }
  IsolatedFontconfig fontconfig;
};

TEST_F(StaleFontCacheTest, FontCompletedAfterAnotherClientScannedItsHalfIsSeenEverywhere) {
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();

  const std::string font = fileBytes(testFont("DejaVuSerif.ttf"));
  std::ofstream out(fontconfig.fonts / "serif.ttf", std::ios::binary);
  out.write(font.data(), static_cast<std::streamsize>(font.size() / 2)).flush();
  // Another client scans the directory now and caches it with the half-written file in it.
  ASSERT_EQ(fcListFamilies(fontconfig), Names{"DejaVu Sans"});
  out.write(font.data() + font.size() / 2,
            static_cast<std::streamsize>(font.size() - font.size() / 2));
  out.close();

  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "the completed font was not reported at once";
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
  // A reader that lists the fonts as soon as it is told finds the font: the cache that hid it was
  // mended before the line was written.
  EXPECT_TRUE(lists(fcListFamilies(fontconfig), "DejaVu Serif"))
      << "a reader listing the fonts at the push line misses the font";
  const auto polled = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(polled.has_value()) << "the poll never saw the new family\n" << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*polled)) << *polled;
  EXPECT_TRUE(lists(fcListFamilies(fontconfig), "DejaVu Serif")) << "fc-list still misses it";
  expectCleanExitOnceReaderGoes(monitor);
}

// The state letter of /proc/PID/stat ('D' for an uninterruptible sleep), or 0 once it has gone.
char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t after = text.rfind(')');
  return after == std::string::npos || after + 2 >= text.size() ? '\0' : text[after + 2];
}

// The first post of a burst waits for the load that mends a stale cache, but not for as long as
// the load that runs before it takes: here one that a file system keeps waiting for three seconds.
// The push line goes within the bound, and the poll's line follows once the loads have ended.
TEST_F(StaleFontCacheTest, APushWaitsForTheMendNoLongerThanItsBoundBehindASlowLoad) {
  constexpr milliseconds kMostPushDelay{2'000};
  constexpr milliseconds kSlowLoad{3'000};
  StallingFs stalling(fontconfig.root / "backing", fontconfig.root / "mount");
  FONTPULSE_REQUIRE_FUSE(stalling);
  fontconfig.writeConfig({stalling.mountpoint()});
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();

  // Half a font, scanned by another client, whose cache then holds it incomplete.
  const std::string font = fileBytes(testFont("DejaVuSerif.ttf"));
  std::ofstream out(fontconfig.fonts / "serif.ttf", std::ios::binary);
  out.write(font.data(), static_cast<std::streamsize>(font.size() / 2)).flush();
  ASSERT_EQ(fcListFamilies(fontconfig), Names{"DejaVu Sans"});
  monitor.linesWithin(milliseconds(3'000));

  // A load starts for a font on the slow file system, and waits there: the load of the next tick,
  // since a file system that is not local is never watched.
  stalling.hang("open", "/mono.ttf");
  installFont(testFont("DejaVuSansMono.ttf"), stalling.mountpoint() / "mono.ttf");
  std::optional<pid_t> slow;
  for (const auto until = std::chrono::steady_clock::now() + kPollDeadline;
       !slow && std::chrono::steady_clock::now() < until;) {
    for (const pid_t child : childrenOf(monitor.pid)) {
      if (processState(child) == 'D') slow = child;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(slow.has_value()) << "no load waited on the file system";

  // The font is completed while that load waits: the push line waits for the mend, within bound.
  out.write(font.data() + font.size() / 2,
            static_cast<std::streamsize>(font.size() - font.size() / 2));
  out.close();
  const auto completed = std::chrono::steady_clock::now();
  const auto pushed = monitor.readLine(kSlowLoad + kPushDeadline);
  const auto delay =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - completed);
  ASSERT_TRUE(pushed.has_value()) << "the completed font was never pushed";
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
  EXPECT_LT(delay, kMostPushDelay) << "the push line waited for the slow load";
  RecordProperty("pushDelayMilliseconds", static_cast<int>(delay.count()));

  std::this_thread::sleep_for(kSlowLoad - std::min(delay, kSlowLoad));
  stalling.release();
  const auto polled = monitor.readLine(kPollDeadline);
  ASSERT_TRUE(polled.has_value()) << "the poll never saw the new families\n"
                                  << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*polled)) << *polled;
  EXPECT_TRUE(lists(fcListFamilies(fontconfig), "DejaVu Serif")) << "fc-list still misses it";
}

// The last write time of every file in the cache directory.
std::map<fs::path, fs::file_time_type> cacheFileTimes(const IsolatedFontconfig& fontconfig) {
  std::map<fs::path, fs::file_time_type> times;
  for (const auto& entry : fs::directory_iterator(fontconfig.cache)) {
    times[entry.path()] = entry.last_write_time();
  }
  return times;
}

// A file closed after writing that is not newer than the cache (here: opened for writing and
// closed unchanged) leaves the cache alone: a directory of a thousand fonts is not rescanned for
// every event in it.
TEST_F(StaleFontCacheTest, CacheNewerThanTheCompletedFileIsNotRescanned) {
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  ASSERT_EQ(fcListFamilies(fontconfig), Names{"DejaVu Sans"});
  const auto before = cacheFileTimes(fontconfig);
  ASSERT_FALSE(before.empty());

  std::ofstream(fontconfig.fonts / "sans.ttf", std::ios::binary | std::ios::app).close();
  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "the closed file was not reported";
  EXPECT_EQ(monitor.linesWithin(milliseconds(6'000)).size(), 0u) << monitor.transcript();
  EXPECT_EQ(cacheFileTimes(fontconfig), before) << "a cache was rewritten";
  expectCleanExitOnceReaderGoes(monitor);
}

// Rewriting a font in place makes it newer than its directory's cache every time, so every
// rewrite has the directory rescanned, often while the next rewrite has the file truncated (a scan
// that maps it then takes SIGBUS; on a loaded machine this used to kill the monitor). Hundreds of
// rewrites leave the monitor up, still rescanning, and its memory where it was after the first
// few dozen.
TEST_F(StaleFontCacheTest, RescansOverAndOverLeaveTheMonitorUpAndItsMemoryFlat) {
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  const std::string font = fileBytes(testFont("DejaVuSerif.ttf"));
  const fs::path path = fontconfig.fonts / "serif.ttf";
  const auto rewrite = [&] {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(font.data(), static_cast<std::streamsize>(font.size()));
    std::this_thread::sleep_for(milliseconds(20));
  };
  const auto cacheTimes = [&] { return cacheFileTimes(fontconfig); };
  for (int i = 0; i < 50; ++i) rewrite();
  monitor.linesWithin(milliseconds(1'000));
  const std::size_t warm = residentKilobytes(monitor.pid);
  const auto beforeRest = cacheTimes();
  for (int i = 0; i < 250; ++i) rewrite();
  // The load of a burst comes a little after its end, and ten seconds after its start at the
  // latest.
  for (int waited = 0; waited < 150 && cacheTimes() == beforeRest; ++waited) {
    monitor.linesWithin(milliseconds(100));
  }
  const auto ended = monitor.waitForExit(milliseconds(0));
  ASSERT_FALSE(ended.has_value()) << "the monitor died, wait status " << ended.value_or(0);
  EXPECT_NE(cacheTimes(), beforeRest) << "the rewrites had nothing rescanned";
  const std::size_t resident = residentKilobytes(monitor.pid);
  const std::size_t grown = resident - std::min(warm, resident);
  // The sanitizers hold freed memory in quarantine: there the resident set says nothing.
  if (!FONTPULSE_SANITIZED) {
    EXPECT_LT(grown, 1'024u) << "resident kB gained over 250 rescans";
  }
  expectCleanExitOnceReaderGoes(monitor);
}

}  // namespace
}  // namespace fontpulse::testing
