// Both detection paths seen from outside: the real monitor, a private fontconfig and real fonts.
// A push line follows its change within moments; a poll line comes at a tick, five seconds apart
// from start-up on. Every change is made well before the first tick, so a line that comes before
// it is the push path's and a line that comes after it is the poll's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a push line may take after its change: generous, it comes within milliseconds.
constexpr milliseconds kPushDeadline{2'000};
// Every step is over by then, and the first tick (five seconds after start-up) is still ahead.
constexpr milliseconds kBeforeFirstTick{4'000};
// The first tick's line, when there is one, has come by then; the second tick is still ahead.
constexpr milliseconds kAfterFirstTick{8'000};
// And the second tick's.
constexpr milliseconds kAfterSecondTick{13'000};

struct ChangeDetectionTest;

// One change and the push lines it must give: `lines` of them, the first within the deadline.
// `newWatches` more inotify watches must be in place before the next step.
struct Step {
  std::function<void(ChangeDetectionTest&)> change;
  std::size_t lines;
  std::size_t newWatches = 0;
};

struct Scenario {
  const char* name;
  std::function<void(ChangeDetectionTest&)> setUp;
  std::vector<Step> steps;
  std::size_t mostPushLines;  // when more may come than the steps wait for
  std::size_t pollLines;      // at the first tick
  milliseconds watchedFor = kAfterFirstTick;
};
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// The real monitor on a private fontconfig, and every line it writes with the time it was read.
struct WatchedMonitor : ::testing::Test {
  fs::path fonts() const { return fontconfig.fonts; }
  void install(const char* font, const fs::path& destination) const {
    installFont(testFont(font), destination);
  }

  // Reads until `count` lines have come since start-up, or the deadline passes.
  void awaitLines(std::size_t count, milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (lines.size() < count && Clock::now() < until) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (auto line = monitor->readLine(left)) lines.push_back({*line, Clock::now()});
    }
  }
  std::size_t linesBetween(milliseconds from, milliseconds to) const {
    std::size_t count = 0;
    for (const auto& line : lines) count += line.at >= ready + from && line.at < ready + to;
    return count;
  }

  // Every line read so far, each after the milliseconds from `since` to its reading.
  std::string timeline(Clock::time_point since) const {
    std::string text;
    for (const auto& line : lines) {
      text += "+" +
              std::to_string(std::chrono::duration_cast<milliseconds>(line.at - since).count()) +
              " ms " + line.text;
    }
    return text;
  }

  struct TimedLine {
    std::string text;
    Clock::time_point at;
  };
  IsolatedFontconfig fontconfig;
  std::optional<MonitorProcess> monitor;
  Clock::time_point ready;
  std::vector<TimedLine> lines;
};

struct ChangeDetectionTest : WatchedMonitor, ::testing::WithParamInterface<Scenario> {};

TEST_P(ChangeDetectionTest, PushAndPollLines) {
  const Scenario& scenario = GetParam();
  if (scenario.setUp) scenario.setUp(*this);
  monitor.emplace(fontconfig.environment());
  monitor->expectReady();
  ready = Clock::now();

  std::size_t expected = 0;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    const std::size_t watches = inotifyWatchCount(monitor->pid);
    step.change(*this);
    expected += step.lines;
    awaitLines(expected, kPushDeadline);
    ASSERT_EQ(lines.size(), expected) << "step " << i << "\n" << monitor->transcript();
    if (step.newWatches == 0) continue;
    for (auto until = Clock::now() + kPushDeadline;
         inotifyWatchCount(monitor->pid) < watches + step.newWatches && Clock::now() < until;) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_GE(inotifyWatchCount(monitor->pid), watches + step.newWatches) << "step " << i;
  }
  ASSERT_LT(Clock::now(), ready + kBeforeFirstTick) << "too slow to tell push from poll lines";

  awaitLines(SIZE_MAX,
             std::chrono::duration_cast<milliseconds>(ready + scenario.watchedFor - Clock::now()));
  const std::size_t push = linesBetween(milliseconds(0), kBeforeFirstTick);
  EXPECT_GE(push, expected) << monitor->transcript();
  EXPECT_LE(push, std::max(expected, scenario.mostPushLines)) << monitor->transcript();
  EXPECT_EQ(linesBetween(kBeforeFirstTick, kAfterFirstTick), scenario.pollLines)
      << monitor->transcript();
  EXPECT_EQ(linesBetween(kAfterFirstTick, scenario.watchedFor), 0u) << monitor->transcript();
  for (const auto& line : lines) EXPECT_TRUE(isChangeLine(line.text)) << line.text;
  EXPECT_EQ(monitor->standardError(), "");
}

void withSans(ChangeDetectionTest& t) { t.install("DejaVuSans.ttf", t.fonts() / "sans.ttf"); }

// Writes `font` at `destination` in two halves, with a pause between them in which no line may
// come: a font being written is no change yet.
void writeSlowly(ChangeDetectionTest& t, const char* font, const fs::path& destination) {
  const std::string bytes = fileBytes(testFont(font));
  std::ofstream out(destination, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  out.flush();
  EXPECT_FALSE(t.monitor->readLine(milliseconds(500)).has_value()) << "a line before the close";
  out.write(bytes.data() + bytes.size() / 2,
            static_cast<std::streamsize>(bytes.size() - bytes.size() / 2));
}

const Scenario kScenarios[] = {
    {"NewFamilyOnceAtOnceAndOnceAtTheTickThenSilence",
     withSans,
     {{[](auto& t) { t.install("DejaVuSerif.ttf", t.fonts() / "serif.ttf"); }, 1}},
     0,
     1,
     kAfterSecondTick},
    {"NewStyleOfAFamilyPresent",
     withSans,
     {{[](auto& t) { t.install("DejaVuSans-Bold.ttf", t.fonts() / "sans-bold.ttf"); }, 1}},
     0,
     0},
    {"Renamed",
     withSans,
     {{[](auto& t) { fs::rename(t.fonts() / "sans.ttf", t.fonts() / "renamed.ttf"); }, 1}},
     0,
     0},
    {"Removed",
     [](auto& t) {
       withSans(t);
       t.install("DejaVuSerif.ttf", t.fonts() / "serif.ttf");
     },
     {{[](auto& t) { fs::remove(t.fonts() / "serif.ttf"); }, 1}},
     0,
     1},
    {"PermissionsChanged",
     withSans,
     {{[](auto& t) { fs::permissions(t.fonts() / "sans.ttf", fs::perms::owner_read); }, 1}},
     0,
     0},
    {"WrittenInPlaceCountsWhenClosed",
     withSans,
     {{[](auto& t) { writeSlowly(t, "DejaVuSerif.ttf", t.fonts() / "serif.ttf"); }, 1}},
     0,
     1},
    // A further link to a complete font (ln, cp -l, the checkouts of OSTree and Flatpak) makes
    // only a new entry in the font directory, and counts at once.
    {"HardLinkedFromOutside",
     [](auto& t) {
       withSans(t);
       fs::create_directory(t.fontconfig.root / "outside");
       t.install("DejaVuSerif.ttf", t.fontconfig.root / "outside" / "serif.ttf");
     },
     {{[](auto& t) {
         fs::create_hard_link(t.fontconfig.root / "outside" / "serif.ttf", t.fonts() / "serif.ttf");
       },
       1}},
     0,
     1},
    {"TemporaryNamesCountOnlyOnceRenamed",
     withSans,
     {{[](auto& t) {
         fs::copy_file(testFont("DejaVuSerif.ttf"), t.fonts() / ".serif.ttf");
         fs::copy_file(testFont("DejaVuSerif.ttf"), t.fonts() / "serif.ttf.dpkg-tmp");
         fs::copy_file(testFont("DejaVuSerif.ttf"), t.fonts() / "serif.ttf.dpkg-new");
         EXPECT_FALSE(t.monitor->readLine(milliseconds(500)).has_value());
         fs::rename(t.fonts() / "serif.ttf.dpkg-new", t.fonts() / "serif.ttf");
       },
       1}},
     0,
     1},
    {"ConfiguredDirectoryMissingAtStartUp",
     [](auto& t) { t.fontconfig.writeConfig({t.fontconfig.root / "later" / "fonts"}); },
     {{[](auto& t) { fs::create_directory(t.fontconfig.root / "later"); }, 1},
      {[](auto& t) { fs::create_directory(t.fontconfig.root / "later" / "fonts"); }, 1},
      {[](auto& t) { t.install("DejaVuSerif.ttf", t.fontconfig.root / "later/fonts/serif.ttf"); },
       1}},
     0,
     1},
    {"NewSubdirectoryMadeInPlace",
     nullptr,
     {{[](auto& t) { fs::create_directory(t.fonts() / "serif"); }, 1},
      {[](auto& t) { t.install("DejaVuSerif.ttf", t.fonts() / "serif" / "serif.ttf"); }, 1}},
     0,
     1},
    {"NewSubdirectoryMovedIntoPlace",
     nullptr,
     {{[](auto& t) {
         fs::create_directories(t.fonts() / ".staged" / "inner");
         t.install("DejaVuSerif.ttf", t.fonts() / ".staged" / "serif.ttf");
         fs::rename(t.fonts() / ".staged", t.fonts() / "serif");
       },
       1},
      {[](auto& t) { t.install("DejaVuSansMono.ttf", t.fonts() / "serif" / "inner" / "m.ttf"); },
       1}},
     0,
     1},
    {"FontDirectoryDeletedAndRecreated",
     nullptr,
     {{[](auto& t) { fs::remove(t.fonts()); }, 1},
      {[](auto& t) { fs::create_directory(t.fonts()); }, 1},
      {[](auto& t) { t.install("DejaVuSerif.ttf", t.fonts() / "serif.ttf"); }, 1}},
     0,
     1},
    {"ConfigurationSavedByRenameAddsADirectory",
     [](auto& t) { fs::create_directory(t.fontconfig.root / "extra"); },
     {{[](auto& t) { t.fontconfig.writeConfig({t.fontconfig.root / "extra"}); }, 1, 1},
      {[](auto& t) { t.install("DejaVuSerif.ttf", t.fontconfig.root / "extra" / "serif.ttf"); },
       1}},
     0,
     1},
    // The watch removed from the directory no longer configured must not count.
    {"ConfigurationSavedByRenameDropsADirectory",
     [](auto& t) {
       fs::create_directory(t.fontconfig.root / "extra");
       t.fontconfig.writeConfig({t.fontconfig.root / "extra"});
     },
     {{[](auto& t) { t.fontconfig.writeConfig(); }, 1}},
     0,
     0},
    // fontconfig falls back to a configuration of its own, which does not list the broken file.
    {"BrokenConfigurationRepaired",
     [](auto& t) {
       withSans(t);
       std::ofstream(t.fontconfig.config) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>";
     },
     {{[](auto& t) { t.fontconfig.writeConfig(); }, 1}},
     0,
     1},
    // The monitor's own loads of the configuration write the cache there; they must not count.
    {"CacheInsideAFontDirectory",
     [](auto& t) {
       t.fontconfig.cache = t.fonts() / "cache";
       t.fontconfig.writeConfig();
       withSans(t);
     },
     {{[](auto& t) { t.install("DejaVuSerif.ttf", t.fonts() / "serif.ttf"); }, 1}},
     0,
     1},
};

INSTANTIATE_TEST_SUITE_P(Changes, ChangeDetectionTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& scenario) { return std::string(scenario.param.name); });

// After a line of the push path the monitor writes the next no sooner than its quiet window.
constexpr milliseconds kQuietWindow{100};

// The fonts of the test packages that a burst cycles through.
constexpr const char* kBurstFonts[] = {"DejaVuSans.ttf",          "DejaVuSans-Bold.ttf",
                                       "DejaVuSansMono.ttf",      "DejaVuSansMono-Bold.ttf",
                                       "DejaVuSerif.ttf",         "DejaVuSerif-Bold.ttf",
                                       "DejaVuSansCondensed.ttf", "DejaVuSans-ExtraLight.ttf"};
constexpr std::size_t kBurstSize = 60;

// Plain copies number `from` to `to` of the burst, as `cp` makes them.
void copyFonts(WatchedMonitor& t, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    fs::copy_file(testFont(kBurstFonts[i % std::size(kBurstFonts)]),
                  t.fonts() / ("copy" + std::to_string(i) + ".ttf"));
  }
}

// Makes copies `from` to `to` on a thread of their own while this one reads the lines as they
// come, and returns the moment the last copy began.
Clock::time_point copyWhileReading(WatchedMonitor& t, std::size_t from, std::size_t to) {
  std::atomic<bool> done{false};
  Clock::time_point lastBegan;
  std::exception_ptr failure;
  std::thread copier([&] {
    try {
      copyFonts(t, from, to - 1);
      lastBegan = Clock::now();
      copyFonts(t, to - 1, to);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  });
  while (!done) {
    if (auto line = t.monitor->readLine(milliseconds(5))) t.lines.push_back({*line, Clock::now()});
  }
  copier.join();
  if (failure) std::rethrow_exception(failure);
  return lastBegan;
}

// 60 fonts copied at once, right after a line for `postedFirst` of them was read. The first change
// of a burst is posted at once and the rest are gathered, so a burst gives a line at once and a few
// more, never one per file: when the monitor first wakes after all of them have landed one line
// covers them all; otherwise the rest give one more line when the copying stops (a third if it
// lasted past the longest wait), and copies made while the quiet window after a line runs give no
// line at once. However the processes were scheduled, the last line comes after the last copy
// began, since its changes are posted, and lines come at least a quiet window apart, which bounds
// their number by the time they took. The poll's line follows at the first tick, and nothing
// after it.
struct BurstTest : WatchedMonitor, ::testing::WithParamInterface<std::size_t> {};

TEST_P(BurstTest, AFewLinesAtOnceThenThePollsLine) {
  const std::size_t postedFirst = GetParam();
  install("DejaVuSans.ttf", fonts() / "sans.ttf");
  monitor.emplace(fontconfig.environment());
  monitor->expectReady();
  ready = Clock::now();

  const auto started = Clock::now();
  copyFonts(*this, 0, postedFirst);
  if (postedFirst > 0) {
    awaitLines(1, kPushDeadline);
    ASSERT_EQ(lines.size(), 1u) << "no line for the first copies\n" << timeline(started);
  }
  const std::size_t before = lines.size();
  const auto lastBegan = copyWhileReading(*this, postedFirst, kBurstSize);
  const auto copied = std::chrono::duration_cast<milliseconds>(lastBegan - started).count();
  awaitLines(before + 1, kPushDeadline);
  ASSERT_GE(lines.size(), before + 1) << "no line for the burst\n" << timeline(started);
  ASSERT_LT(Clock::now(), ready + kBeforeFirstTick) << "too slow to tell push from poll lines\n"
                                                    << timeline(started);

  awaitLines(SIZE_MAX,
             std::chrono::duration_cast<milliseconds>(ready + kAfterFirstTick - Clock::now()));
  const std::size_t push = linesBetween(milliseconds(0), kBeforeFirstTick);
  const auto lastPush = lines[push - 1].at;
  EXPECT_TRUE(lastPush > lastBegan)
      << "the last copies were never posted: the last copy began at +" << copied << " ms\n"
      << timeline(started);
  const auto spacedBy = std::chrono::duration_cast<milliseconds>(lastPush - started) / kQuietWindow;
  EXPECT_LE(push, 1 + static_cast<std::size_t>(spacedBy))
      << "the last copy began at +" << copied << " ms\n"
      << timeline(started);
  EXPECT_EQ(linesBetween(kBeforeFirstTick, kAfterFirstTick), 1u)
      << "the last copy began at +" << copied << " ms\n"
      << timeline(started);
  for (const auto& line : lines) EXPECT_TRUE(isChangeLine(line.text)) << line.text;
  EXPECT_EQ(monitor->standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(SixtyFonts, BurstTest, ::testing::Values(std::size_t{0}, std::size_t{1}),
                         [](const auto& burst) {
                           return burst.param == 0 ? std::string("CopiedAtOnce")
                                                   : std::string("CopiedRightAfterALine");
                         });

}  // namespace
}  // namespace fontpulse::testing
