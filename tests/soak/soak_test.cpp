// Long runs: the real monitor under valgrind memcheck while fonts come and go, and the memory of a
// process that asks the catalogue again and again. FONTPULSE_SOAK_LONG chooses the length.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "support/isolated_fontconfig.h"
#include "support/process.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr bool kLong = FONTPULSE_SOAK_LONG;
constexpr auto kValgrindRun = kLong ? std::chrono::seconds(600) : std::chrono::seconds(24);
constexpr milliseconds kChangeSpacing{2'000};
constexpr long kCatalogueCalls = kLong ? 100'000 : 2'000;

// A font added or removed every two seconds, while every line is read; then the reader goes away,
// the monitor ends by itself and valgrind checks the heap at exit. Two fonts go in and out in turn
// ({}, A, AB, B, {}, ...), so that any two poll ticks two or three changes apart see different
// lists: every tick reports, whether or not the font watch reports each change as well.
TEST(SoakTest, MonitorUnderValgrindHasNoErrorsAndNoDefiniteLeaks) {
  if (FONTPULSE_SANITIZED) GTEST_SKIP() << "valgrind cannot run a sanitized binary";
  IsolatedFontconfig fontconfig;
  const fs::path log = fontconfig.root / "valgrind.log";
  MonitorOptions options;
  options.binary = "/usr/bin/valgrind";
  options.arguments = {"--tool=memcheck",
                       "--leak-check=full",
                       "--show-leak-kinds=definite",
                       "--errors-for-leak-kinds=definite",
                       "--error-exitcode=99",
                       "--log-file=" + log.string(),
                       FONTPULSE_BINARY};
  MonitorProcess monitor(fontconfig.environment(), options);
  monitor.expectReady(milliseconds(120'000));

  const struct {
    const char* font;
    fs::path path;
  } toggled[] = {{"DejaVuSans.ttf", fontconfig.fonts / "sans.ttf"},
                 {"DejaVuSerif.ttf", fontconfig.fonts / "serif.ttf"}};
  int changes = 0;
  std::size_t lines = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < kValgrindRun) {
    const auto& next = toggled[changes % 2];
    if (fs::exists(next.path)) {
      fs::remove(next.path);
    } else {
      installFont(testFont(next.font), next.path);
    }
    ++changes;
    for (const std::string& line : monitor.linesWithin(kChangeSpacing)) {
      EXPECT_TRUE(isChangeLine(line)) << line;
      ++lines;
    }
  }
  const auto ticks = std::chrono::duration_cast<std::chrono::seconds>(kValgrindRun).count() / 5;
  EXPECT_GE(lines + 1, static_cast<std::size_t>(ticks)) << changes << " changes\n"
                                                        << monitor.transcript();

  monitor.closeOutput();
  const auto status = monitor.waitForExit(milliseconds(120'000));
  ASSERT_TRUE(status.has_value()) << "did not end after its reader went";
  const std::string report = fileBytes(log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << report;
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
  EXPECT_EQ(report.find("definitely lost:"), report.find("definitely lost: 0 bytes")) << report;
  EXPECT_EQ(monitor.standardError(), "");
}

// Heap bytes in use, as the allocator counts them: exact once its per-thread cache is off (the
// cache keeps freed blocks that it counts as in use), and steadier than the resident set.
bool allocatorCacheIsOff() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::string(tunables).find("tcache_count=0") != std::string::npos;
}

std::size_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::size_t residentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// The catalogue is asked as the poll asks it, with a font added or removed every 500 calls so
// that whatever it keeps between calls is both kept and thrown away. What it holds after the
// first 100 calls is what it may hold at the end.
TEST(SoakTest, CatalogueMemoryIsFlatAcrossManyCalls) {
  if (FONTPULSE_SANITIZED) GTEST_SKIP() << "the sanitizers' allocator keeps freed memory aside";
  ASSERT_TRUE(allocatorCacheIsOff()) << "run with GLIBC_TUNABLES=glibc.malloc.tcache_count=0";
  IsolatedFontconfig fontconfig;
  fontconfig.adoptInThisProcess();
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  const fs::path toggled = fontconfig.fonts / "serif.ttf";

  std::size_t heapAfterWarmUp = 0;
  std::size_t residentAfterWarmUp = 0;
  for (long call = 1; call <= kCatalogueCalls; ++call) {
    if (call % 500 == 0) {
      if (fs::exists(toggled)) {
        fs::remove(toggled);
      } else {
        installFont(testFont("DejaVuSerif.ttf"), toggled);
      }
    }
    ASSERT_TRUE(platform::availableFontFamilyNames() != nullptr) << "call " << call;
    if (call == 100) {
      ::malloc_trim(0);
      heapAfterWarmUp = heapInUse();
      residentAfterWarmUp = residentKilobytes();
    }
  }
  ::malloc_trim(0);
  const std::size_t heap = heapInUse();
  const std::size_t resident = residentKilobytes();
  const std::size_t heapGrowth = heap - std::min(heap, heapAfterWarmUp);
  const std::size_t residentGrowth = resident - std::min(resident, residentAfterWarmUp);
  EXPECT_LT(heapGrowth, 16u * 1024) << "heap bytes gained over " << kCatalogueCalls << " calls";
  EXPECT_LT(residentGrowth, 1024u) << "resident kB gained over " << kCatalogueCalls << " calls";
}

}  // namespace
}  // namespace fontpulse::testing
