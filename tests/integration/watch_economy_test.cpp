// What the font watch leaves alone and when a burst is loaded: a directory watched only for a name
// that may appear there is not woken by the files written in it, and still sees the name appear;
// a burst's fonts are read once per quiet window; an installation is loaded once; a burst that goes
// on and on is loaded within its longest load delay all the same.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

constexpr milliseconds kPushDeadline{2'000};

// The private configurations of these tests are made in a directory of their own: the directory
// that holds one is watched for its name, and in the machine's temporary directory other programs
// make and remove names all the time, each of which would wake the monitor once.
struct QuietTemporaryDirectory : ::testing::Environment {
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fontpulse-economy-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    ASSERT_EQ(::setenv("TMPDIR", directory.c_str(), 1), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  fs::path directory;
};
const auto* const quietTemporaryDirectory =
    ::testing::AddGlobalTestEnvironment(new QuietTemporaryDirectory);

// Waits until the monitor has no load running, for a few polls in a row.
void waitForNoLoad(const MonitorProcess& monitor) {
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(20'000);
  for (int quiet = 0; quiet < 5 && std::chrono::steady_clock::now() < deadline;) {
    quiet = childrenOf(monitor.pid).empty() ? quiet + 1 : 0;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// Past the racy window of what the test set up, and with no load running, so that what comes
// next is the only thing that can wake the monitor; drops any line the set-up gave.
void settle(MonitorProcess& monitor) {
  std::this_thread::sleep_for(milliseconds(2'500));
  waitForNoLoad(monitor);
  monitor.linesWithin(milliseconds(100));
}

void writeConfig(const IsolatedFontconfig& fontconfig, const std::string& body) {
  const fs::path staged = fontconfig.root / ".config.new";
  std::ofstream(staged) << "<fontconfig><dir>" << fontconfig.fonts.string() << "</dir><cachedir>"
                        << fontconfig.cache.string() << "</cachedir>" << body << "</fontconfig>\n";
  fs::rename(staged, fontconfig.config);
}

// The monitor's wakes while 100 appends are made to `file`, each one closed, paced so that a watch
// that took them would wake for each of them.
long wakeupsForAppends(const MonitorProcess& monitor, const fs::path& file) {
  const long before = voluntaryWakeups(monitor.pid);
  for (int i = 0; i < 100; ++i) {
    std::ofstream(file, std::ios::app) << "line " << i << "\n";
    std::this_thread::sleep_for(milliseconds(1));
  }
  return voluntaryWakeups(monitor.pid) - before;
}

// What those appends may cost beside a name the monitor watches for: a tick of the poll may fall
// within them, with the load it starts (up to four wakes). A watch that took the appends wakes for
// all 100.
constexpr long kMostWakeupsBesideAName = 10;

// An included file that does not exist yet is watched for through the directory that is to hold
// it, where other files are written all the time (as in $HOME or ~/.config).
TEST(WatchEconomyTest, FilesWrittenBesideAMissingIncludeWakeNothingAndTheIncludeStillCounts) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  const fs::path parent = fontconfig.root / "parent";
  const fs::path extraFonts = fontconfig.root / "extra-fonts";
  fs::create_directories(parent);
  fs::create_directories(extraFonts);
  installFont(testFont("DejaVuSerif.ttf"), extraFonts / "serif.ttf");
  writeConfig(fontconfig,
              "<include ignore_missing=\"yes\">" + (parent / "extra.conf").string() + "</include>");
  std::ofstream(parent / "history") << "";
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  settle(monitor);

  EXPECT_LE(wakeupsForAppends(monitor, parent / "history"), kMostWakeupsBesideAName)
      << "woken by files that cannot be the included one";
  EXPECT_FALSE(monitor.readLine(milliseconds(300)).has_value()) << monitor.transcript();

  const fs::path staged = parent / ".extra.new";
  std::ofstream(staged) << "<fontconfig><dir>" << extraFonts.string() << "</dir></fontconfig>\n";
  fs::rename(staged, parent / "extra.conf");
  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "no line for the include that appeared\n"
                                  << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
}

// A directory that the configuration names and that exists (~/.config/fontconfig, as on most
// desktops) is watched for through the directory that holds it, where files are written all day.
// Nobody closes a directory after writing it: those files wake nothing, and what is written in the
// named directory still counts.
TEST(WatchEconomyTest, FilesWrittenBesideAnExistingConfigurationDirectoryWakeNothing) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  const fs::path configHome = fontconfig.root / "xdg-config";
  fs::create_directories(configHome / "fontconfig");
  std::ofstream(configHome / "history") << "";
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  settle(monitor);

  EXPECT_LE(wakeupsForAppends(monitor, configHome / "history"), kMostWakeupsBesideAName)
      << "woken by files closed beside the configuration directory";
  EXPECT_FALSE(monitor.readLine(milliseconds(300)).has_value()) << monitor.transcript();

  const fs::path staged = configHome / "fontconfig" / ".fonts.conf.new";
  std::ofstream(staged) << "<fontconfig/>\n";
  fs::rename(staged, configHome / "fontconfig" / "fonts.conf");
  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "no line for the user's configuration that appeared\n"
                                  << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
}

// Fonts copied in 5 ms apart are one burst: its first change is posted at once, the rest are read
// and gathered once per quiet window, not with a wake for each font.
TEST(WatchEconomyTest, ABurstWakesTheMonitorPerQuietWindowNotPerFont) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  settle(monitor);

  const long before = voluntaryWakeups(monitor.pid);
  for (int i = 0; i < 100; ++i) {
    fs::copy_file(testFont("DejaVuSerif.ttf"),
                  fontconfig.fonts / ("copy" + std::to_string(i) + ".ttf"));
    std::this_thread::sleep_for(milliseconds(5));
  }
  const long woken = voluntaryWakeups(monitor.pid) - before;
  // Half a second of burst is five quiet windows; a tick and a gathered post or two may fall in
  // it. A wake per font would be a hundred.
  EXPECT_LE(woken, 30) << "woken for the fonts of a burst one by one";
  const auto pushed = monitor.readLine(kPushDeadline);
  ASSERT_TRUE(pushed.has_value()) << "no push line for the burst\n" << monitor.transcript();
  EXPECT_TRUE(isChangeLine(*pushed)) << *pushed;
}

// The newest cache file that fontconfig wrote in `cache`, or the earliest time when there is none.
fs::file_time_type newestCache(const fs::path& cache) {
  fs::file_time_type newest = fs::file_time_type::min();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(cache, error)) {
    newest = std::max(newest, entry.last_write_time(error));
  }
  return newest;
}

// The load that reads an installation's new fonts writes their directory's cache: that write is
// its own, and the ticks after it find the catalogue current. Were the cache directory's new state
// taken for a change, each installation would be loaded twice more.
TEST(WatchEconomyTest, AnInstallationIsLoadedOnce) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  settle(monitor);

  const fs::file_time_type cachedBefore = newestCache(fontconfig.cache);
  for (int i = 0; i < 20; ++i) {
    fs::copy_file(testFont("DejaVuSerif.ttf"),
                  fontconfig.fonts / ("copy" + std::to_string(i) + ".ttf"));
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(monitor.readLine(kPushDeadline).has_value()) << "no push line for the installation\n"
                                                           << monitor.transcript();
  // The load at the burst's end scans the directory and writes its cache.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(20'000);
  while (newestCache(fontconfig.cache) <= cachedBefore &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_GT(newestCache(fontconfig.cache), cachedBefore) << "the installation was not loaded";
  waitForNoLoad(monitor);
  const std::size_t answered = bytesWrittenByReapedChildren(monitor.pid);
  // Two ticks and a margin; the poll line for the new family comes at the first.
  monitor.linesWithin(milliseconds(11'000));
  waitForNoLoad(monitor);
  EXPECT_EQ(bytesWrittenByReapedChildren(monitor.pid), answered)
      << "the installation was loaded again at a later tick\n"
      << monitor.transcript();
}

// A font rewritten in place every 20 ms for 30 s is one burst that never falls quiet; a new font
// at its start still reaches a load, which writes the directory's cache again, well before the
// burst ends. A monitor that waited for the end would load only after 30 s.
TEST(WatchEconomyTest, ABurstThatGoesOnIsLoadedWithinTheLongestLoadDelay) {
  IsolatedFontconfig fontconfig;
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  installFont(testFont("DejaVuSansMono.ttf"), fontconfig.fonts / "churned.ttf");
  const std::string bytes = fileBytes(testFont("DejaVuSansMono.ttf"));
  MonitorProcess monitor(fontconfig.environment());
  monitor.expectReady();
  std::this_thread::sleep_for(milliseconds(2'500));
  waitForNoLoad(monitor);

  const auto burstStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(milliseconds(20));
  const fs::file_time_type cachedBefore = newestCache(fontconfig.cache);
  installFont(testFont("DejaVuSerif.ttf"), fontconfig.fonts / "serif.ttf");
  std::optional<std::chrono::steady_clock::duration> loadedAfter;
  while (std::chrono::steady_clock::now() - burstStart < milliseconds(30'000)) {
    // In place, as an editor that keeps the file's inode writes it.
    std::fstream(fontconfig.fonts / "churned.ttf", std::ios::in | std::ios::out | std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!loadedAfter && newestCache(fontconfig.cache) > cachedBefore) {
      loadedAfter = std::chrono::steady_clock::now() - burstStart;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(loadedAfter.has_value()) << "no load while the burst lasted";
  // Ten seconds, and as much again for a busy machine.
  EXPECT_LT(*loadedAfter, milliseconds(20'000));
  EXPECT_TRUE(monitor.readLine(kPushDeadline).has_value()) << "no push line for the burst";
}

}  // namespace
}  // namespace fontpulse::testing
