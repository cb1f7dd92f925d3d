// Five hundred cycles of fonts and font directories coming and going leave the monitor holding
// exactly the descriptors and inotify watches it held after the first cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

// Long enough for a poll tick to pass after the last change, so that everything has settled.
constexpr milliseconds kSettle{6'000};

struct Held {
  std::size_t descriptors;
  std::size_t watches;
  bool operator==(const Held&) const = default;
};

void PrintTo(const Held& held, std::ostream* out) {
  *out << held.descriptors << " descriptors, " << held.watches << " watches";
}

Held heldBy(MonitorProcess& monitor) {
  for (const std::string& line : monitor.linesWithin(kSettle)) {
    EXPECT_TRUE(isChangeLine(line)) << line;
  }
  return {openDescriptorCount(monitor.pid), inotifyWatchCount(monitor.pid)};
}

// Each cycle adds and removes a font, and creates a font subdirectory that is then moved out of
// the font directories while it still exists: its watch must be removed, since the kernel does
// not drop the watch of a directory that merely moved.
TEST(ResourceFlatnessTest, DescriptorsAndWatchesStayFlatOver500Cycles) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  const fs::path away = fontconfig.root / "away";
  fs::create_directory(away);
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();

  const auto cycle = [&](int number) {
    fs::create_directory(fontconfig.fonts / "sub");
    installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
    std::this_thread::sleep_for(milliseconds(10));
    fs::rename(fontconfig.fonts / "sub", away / std::to_string(number));
    fs::remove(fontconfig.fonts / "serif.ttf");
    std::this_thread::sleep_for(milliseconds(10));
  };
  cycle(1);
  const Held afterFirst = heldBy(monitor);
  EXPECT_GT(afterFirst.watches, 0u);
  for (int number = 2; number <= 500; ++number) cycle(number);
  EXPECT_EQ(heldBy(monitor), afterFirst);
  expectCleanExitOnceReaderGoes(monitor);
}

}  // namespace
}  // namespace fontpulse::testing
