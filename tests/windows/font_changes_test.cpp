// fontpulse.exe under Wine answers the ways fonts get installed on Windows: a push line at once
// for every signal the system gives, and the poll's line at the next tick when the family list
// changed. The fonts are DejaVu Serif renamed to families of their own, installed as installers
// do (the file in the font folder, its value under the Fonts key), and the lines are read on a
// Linux pipe. Wine also lists the host's fonts: families are found by name among whatever else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/reactions.h"
#include "support/renamed_font.h"
#include "support/wine.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
using std::chrono::steady_clock;
using wine::kTick;
using wine::Reaction;
using wine::SteadyTime;

namespace {

// A push line comes within milliseconds; this is generous for Wine on a busy machine.
constexpr milliseconds kPushDeadline{3'000};
// A change is made this long before a tick at the latest, and its push lines are counted up to
// then: the tick's own line comes after.
constexpr milliseconds kBeforeTick{700};
// The tick's line comes within this after the tick is due.
constexpr milliseconds kPollSlack{3'000};
// The first start in a prefix sets up the window station and Wine's services.
constexpr milliseconds kStartDeadline{30'000};

// A family name of the tests' own, as long as "DejaVu Serif" with one space too: "Fpt" and the
// four letters of `tag`, a space and `number` in four digits.
std::string testFamily(const std::string& tag, int number) {
  std::ostringstream name;
  name << "Fpt" << tag << ' ' << std::setw(4) << std::setfill('0') << number;
  return name.str();
}

bool isListed(const std::string& family) {
  const std::vector<std::string> families = wine::listedFamilies();
  return std::find(families.begin(), families.end(), family) != families.end();
}

std::string transcriptOf(const std::vector<wine::StampedLine>& lines) {
  std::string text;
  for (const auto& line : lines) text += line.text;
  return text;
}

struct FontChangesTest : ::testing::Test {
  FontChangesTest() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    staging = fs::path(FONTPULSE_WINE_RUN_DIR) / "staging" / test->name();
    fs::create_directories(staging);
  }
  ~FontChangesTest() override {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }

  // A renamed copy of DejaVu Serif in the staging folder, outside every font folder; its name
  // for the installer.
  std::string stagedFont(const std::string& family) const {
    std::string file = family;
    file.erase(std::remove(file.begin(), file.end(), ' '), file.end());
    const fs::path path = staging / (file + ".ttf");
    writeRenamedFont(fs::path(FONTPULSE_TEST_FONTS) / "DejaVuSerif.ttf", "DejaVu Serif", family,
                     path);
    return wine::windowsPath(path);
  }

  // Starts the monitor and reads its start-up line; `ready` is when it came.
  void startMonitor() {
    monitor = std::make_unique<MonitorProcess>(wine::environment(), wine::monitorOptions());
    monitor->expectReady(kStartDeadline);
    ready = steady_clock::now();
  }
  SteadyTime tick(int n) const { return ready + n * kTick; }

  // Makes a change with font_installer.exe and gathers its push lines until `until`, which must
  // be far enough away for the change to be over by then.
  Reaction pushedUntil(SteadyTime until, const std::vector<std::string>& arguments) {
    Reaction reaction = wine::linesDuring(*monitor, arguments, until);
    EXPECT_LT(reaction.installerEnded, until)
        << "the change took too long to tell its lines from those that follow";
    for (const auto& line : reaction.lines) EXPECT_TRUE(isChangeLine(line.text)) << line.text;
    return reaction;
  }
  // The same up to shortly before tick `n`, whose own line comes after.
  Reaction pushedBefore(int n, const std::vector<std::string>& arguments) {
    return pushedUntil(tick(n) - kBeforeTick, arguments);
  }

  // The lines around tick `n`, where the poll's line is due.
  std::vector<wine::StampedLine> linesAtTick(int n) {
    return wine::stampedLinesUntil(*monitor, tick(n) + kPollSlack);
  }

  fs::path staging;
  std::unique_ptr<MonitorProcess> monitor;
  SteadyTime ready;
};

// What a change gave, for the log of the run.
void report(const std::string& what, const Reaction& pushed,
            const std::vector<wine::StampedLine>* polled = nullptr) {
  std::cout << what << ": " << pushed.lines.size() << " push line(s), the first " << std::fixed
            << std::setprecision(1)
            << (pushed.lines.empty() ? 0.0 : wine::millisecondsAfter(pushed, pushed.lines[0]))
            << " ms after the change began";
  if (polled) std::cout << "; " << polled->size() << " line(s) at the tick";
  std::cout << "\n";
}

TEST_F(FontChangesTest, SystemWideInstallAndRemovalEachGivePushLineAtOnceAndPollLineAtTick) {
  const std::string family = testFamily("Inst", 1);
  const std::string font = stagedFont(family);
  ASSERT_FALSE(isListed(family));
  ASSERT_NO_FATAL_FAILURE(startMonitor());

  const Reaction installed = pushedBefore(1, {"install", font, family});
  const auto installTick = linesAtTick(1);
  report("install", installed, &installTick);
  ASSERT_FALSE(installed.lines.empty()) << "no push line for the install";
  EXPECT_LE(wine::millisecondsAfter(installed, installed.lines[0]), kPushDeadline.count());
  ASSERT_EQ(installTick.size(), 1u) << "the tick after the install:\n" << transcriptOf(installTick);
  EXPECT_TRUE(isChangeLine(installTick[0].text)) << installTick[0].text;
  // The change is the font itself: a process started now lists its family.
  ASSERT_TRUE(isListed(family)) << "the installed font is not listed; the fixture is at fault";

  const Reaction removed = pushedBefore(2, {"remove", font, family});
  const auto removalTick = linesAtTick(2);
  report("removal", removed, &removalTick);
  ASSERT_FALSE(removed.lines.empty()) << "no push line for the removal";
  EXPECT_LE(wine::millisecondsAfter(removed, removed.lines[0]), kPushDeadline.count());
  ASSERT_EQ(removalTick.size(), 1u) << "the tick after the removal:\n" << transcriptOf(removalTick);
  EXPECT_TRUE(isChangeLine(removalTick[0].text)) << removalTick[0].text;
  EXPECT_FALSE(isListed(family));
  EXPECT_EQ(monitor->standardError(), "");
}

TEST_F(FontChangesTest, BurstOfThirtyInstallsGivesAtMostThreePushLines) {
  std::vector<std::string> arguments{"install"};
  for (int i = 0; i < 30; ++i) {
    const std::string family = testFamily("Burs", i);
    arguments.push_back(stagedFont(family));
    arguments.push_back(family);
  }
  ASSERT_NO_FATAL_FAILURE(startMonitor());

  const Reaction burst = pushedBefore(1, arguments);
  const auto atTick = linesAtTick(1);
  report("30 installs", burst, &atTick);
  EXPECT_GE(burst.lines.size(), 1u) << "no push line for the burst";
  EXPECT_LE(burst.lines.size(), 3u) << transcriptOf(burst.lines);
  EXPECT_EQ(atTick.size(), 1u) << "the tick after the burst:\n" << transcriptOf(atTick);
  EXPECT_TRUE(isListed(testFamily("Burs", 29)));
}

// Changes that give a push line though the family list, as Wine gives it, does not change. Each
// is made twice, the second time once the first's burst is over: a signal that is not armed again
// after it fired gives no line for the second.
struct PushCase {
  const char* name;
  std::function<void(FontChangesTest&)> before;  // before the monitor starts
  // The arguments of the installer for the change made `time`-th (0 or 1).
  std::function<std::vector<std::string>(FontChangesTest&, int time)> change;
};
void PrintTo(const PushCase& c, std::ostream* out) { *out << c.name; }

// A value under HKCU's Fonts key, as a per-user install sets it (its file is left out here).
std::vector<std::string> userFontsValue(FontChangesTest&, int time) {
  const std::string family = testFamily("User", time);
  return {"user-value", family, "C:\\fonts\\" + family + ".ttf"};
}
void makeUserFontsKey(FontChangesTest& t) { wine::runFontInstaller(userFontsValue(t, 9)); }
// HKCU's Fonts key, which a fresh prefix does not have.
void removeUserFontsKey(FontChangesTest&) { wine::runFontInstaller({"forget-user-key"}); }

// The per-user font folder, which a fresh prefix does not have.
void removeUserFontFolder(FontChangesTest&) {
  for (const auto& user : fs::directory_iterator(wine::driveC() / "users")) {
    fs::remove_all(user.path() / "AppData" / "Local" / "Microsoft" / "Windows" / "Fonts");
  }
}

const PushCase kPushCases[] = {
    {"FontChangeBroadcast", nullptr,
     [](FontChangesTest&, int) { return std::vector<std::string>{"broadcast"}; }},
    {"ValueUnderUserFontsKey", makeUserFontsKey, userFontsValue},
    {"ValueUnderUserFontsKeyMadeAfterStart", removeUserFontsKey, userFontsValue},
    {"FileInPerUserFolderMadeAfterStart", removeUserFontFolder,
     [](FontChangesTest& t, int time) {
       return std::vector<std::string>{"user-file", t.stagedFont(testFamily("Ufil", time))};
     }},
};

struct PushSignalTest : FontChangesTest, ::testing::WithParamInterface<PushCase> {};

TEST_P(PushSignalTest, GivesPushLineEachTime) {
  const PushCase& c = GetParam();
  if (c.before) c.before(*this);
  const std::vector<std::string> changes[] = {c.change(*this, 0), c.change(*this, 1)};
  ASSERT_NO_FATAL_FAILURE(startMonitor());
  // Both before the first tick, whose line could otherwise be taken for a push line.
  const SteadyTime ends[] = {ready + kTick / 3, tick(1) - kBeforeTick};
  for (int time = 0; time < 2; ++time) {
    const Reaction pushed = pushedUntil(ends[time], changes[time]);
    report(std::string(c.name) + (time == 0 ? ", first" : ", second"), pushed);
    ASSERT_FALSE(pushed.lines.empty()) << "no push line for change " << time;
    EXPECT_LE(wine::millisecondsAfter(pushed, pushed.lines[0]), kPushDeadline.count());
  }
  EXPECT_EQ(monitor->standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PushSignalTest, ::testing::ValuesIn(kPushCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A notification asked of a key or folder that is then removed says nothing of its removal, nor
// of what is made in its place: the watch must move to what is there now. The removal is made
// while the monitor runs, as an uninstaller would; each step once the burst before is over.
struct RemovedPlaceCase {
  const char* name;
  std::function<void(FontChangesTest&)> before;  // makes the place, before the monitor starts
  std::vector<std::string> removal;
  // Whether the place is still there (for a folder, on the Linux side: a folder that a Windows
  // process holds open is only marked for deletion, and Wine removes it once the last handle goes).
  std::function<bool()> stillThere;
  // The arguments of the installer for the change made `time`-th (0 or 1) in the place made again.
  std::function<std::vector<std::string>(FontChangesTest&, int time)> change;
};
void PrintTo(const RemovedPlaceCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> userFontFile(FontChangesTest& t, int time) {
  return {"user-file", t.stagedFont(testFamily("Agin", time))};
}

bool userFontFolderThere() {
  for (const auto& user : fs::directory_iterator(wine::driveC() / "users")) {
    if (fs::exists(user.path() / "AppData" / "Local" / "Microsoft" / "Windows" / "Fonts")) {
      return true;
    }
  }
  return false;
}

const RemovedPlaceCase kRemovedPlaceCases[] = {
    {"UserFontsKey", makeUserFontsKey, {"forget-user-key"}, [] { return false; }, userFontsValue},
    {"PerUserFontFolder",
     [](FontChangesTest& t) { wine::runFontInstaller(userFontFile(t, 9)); },
     {"forget-user-folder"},
     userFontFolderThere,
     userFontFile},
};

struct RemovedPlaceTest : FontChangesTest, ::testing::WithParamInterface<RemovedPlaceCase> {};

TEST_P(RemovedPlaceTest, RemovalGivesPushLineAndPlaceMadeAgainIsWatched) {
  const RemovedPlaceCase& c = GetParam();
  c.before(*this);
  const std::vector<std::string> changes[] = {c.change(*this, 0), c.change(*this, 1)};
  ASSERT_NO_FATAL_FAILURE(startMonitor());
  // All before the first tick, whose line could otherwise be taken for a push line.
  const Reaction removed = pushedUntil(ready + kTick / 4, c.removal);
  report(std::string(c.name) + ", removed", removed);
  EXPECT_FALSE(removed.lines.empty()) << "no push line for the removal";
  EXPECT_FALSE(c.stillThere()) << "the monitor holds the removed place";
  const SteadyTime ends[] = {ready + kTick / 2, tick(1) - kBeforeTick};
  for (int time = 0; time < 2; ++time) {
    const Reaction pushed = pushedUntil(ends[time], changes[time]);
    report(std::string(c.name) + (time == 0 ? ", made again" : ", changed again"), pushed);
    ASSERT_FALSE(pushed.lines.empty()) << "no push line for change " << time;
    EXPECT_LE(wine::millisecondsAfter(pushed, pushed.lines[0]), kPushDeadline.count());
  }
  EXPECT_EQ(monitor->standardError(), "");
}

// The per-user folder is watched from the folder above it, where much else changes on Windows
// (caches, notifications): none of that is a change of the fonts.
TEST_F(FontChangesTest, FilesBesideThePerUserFolderGiveNoLine) {
  wine::runFontInstaller(userFontFile(*this, 8));
  ASSERT_NO_FATAL_FAILURE(startMonitor());
  int written = 0;
  for (const auto& user : fs::directory_iterator(wine::driveC() / "users")) {
    const fs::path beside = user.path() / "AppData" / "Local" / "Microsoft" / "Windows" / "Cache";
    if (!fs::exists(beside.parent_path() / "Fonts")) continue;
    ++written;
    fs::create_directories(beside);
    for (int i = 0; i < 3; ++i) {
      std::ofstream(beside / ("entry" + std::to_string(i))) << "not a font\n";
    }
    fs::remove_all(beside);
  }
  ASSERT_EQ(written, 1) << "no per-user font folder to write beside";
  const auto lines = wine::stampedLinesUntil(*monitor, tick(1) - kBeforeTick);
  EXPECT_TRUE(lines.empty()) << transcriptOf(lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemovedPlaceTest, ::testing::ValuesIn(kRemovedPlaceCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace fontpulse::testing
