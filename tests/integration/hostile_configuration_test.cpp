// Configuration files that are not files: a device that never ends, a named pipe, a socket, and a
// file far larger than any configuration. Each is named where fontconfig reads it, and the monitor
// must start within moments with what could be loaded, write no line while nothing changes, and
// keep each load's memory bounded.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/isolated_fontconfig.h"
#include "support/process.h"
#include "support/process_probe.h"
#include "support/stalling_fs.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// What a load may hold, and a little more for what the kernel counts besides the heap.
constexpr std::size_t kMostLoadKilobytes = 256 * 1024 + 16 * 1024;

struct HostileConfigurationTest;

struct Case {
  const char* name;
  // Places the hostile file; returns the FONTCONFIG_FILE to run with.
  std::function<fs::path(const HostileConfigurationTest&)> setUp;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

struct HostileConfigurationTest : ::testing::TestWithParam<Case> {
  // The test's configuration with `body` after its own <dir> and <cachedir>.
  void writeConfig(const std::string& body) const {
    std::ofstream(fontconfig.config)
        << "<fontconfig><dir>" << fontconfig.fonts.string() << "</dir><cachedir>"
        << fontconfig.cache.string() << "</cachedir>" << body << "</fontconfig>\n";
  }
  fs::path withConfD(const std::function<void(const fs::path&)>& place) const {
    const fs::path confd = fontconfig.root / "conf.d";
    fs::create_directories(confd);
    place(confd / "50-hostile.conf");
    writeConfig("<include ignore_missing=\"yes\">" + confd.string() + "</include>");
    return fontconfig.config;
  }
  // `name`, on a FUSE file system of the test's own, as a well-formed file that never ends; the
  // test is skipped where FUSE cannot be mounted.
  fs::path endlessOnFuse(const std::string& name) const {
    stalling.emplace(fontconfig.root / "backing", fontconfig.root / "mount");
    if (!stalling->mounted()) {
      [&] { GTEST_SKIP() << "no FUSE here: " << stalling->whyNot(); }();
      return {};
    }
    const fs::path backing = stalling->backing() / name;
    fs::create_directories(backing.parent_path());
    std::ofstream(backing).flush();
    stalling->endless("/" + name);
    return stalling->mountpoint() / name;
  }

  IsolatedFontconfig fontconfig;
  mutable std::optional<StallingFs> stalling;
};

// A socket bound at `path`; it stays there after its descriptor is closed.
void bindSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

const Case kCases[] = {
    {"ConfigurationFileIsDevZero", [](const HostileConfigurationTest&) { return "/dev/zero"; }},
    {"ConfDLinkToDevZero",
     [](const HostileConfigurationTest& t) {
       return t.withConfD([](const fs::path& p) { fs::create_symlink("/dev/zero", p); });
     }},
    {"IncludedFileIsDevZero",
     [](const HostileConfigurationTest& t) {
       t.writeConfig("<include ignore_missing=\"yes\">/dev/zero</include>");
       return t.fontconfig.config;
     }},
    {"ConfigurationFileIsANamedPipe",
     [](const HostileConfigurationTest& t) {
       const fs::path pipe = t.fontconfig.root / "pipe.conf";
       EXPECT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
       return pipe;
     }},
    {"ConfDSocket", [](const HostileConfigurationTest& t) { return t.withConfD(bindSocket); }},
    // Sparse, so that it costs no disk; fontconfig reads a configuration file whole into memory.
    {"ConfDFileOfSixHundredMebibytes",
     [](const HostileConfigurationTest& t) {
       return t.withConfD([](const fs::path& p) {
         std::ofstream{p};
         fs::resize_file(p, 600UL * 1024 * 1024);
       });
     }},
    // Made up by a file system without end: XML comments for ever, well-formed all the way.
    {"ConfigurationFileNeverEnds",
     [](const HostileConfigurationTest& t) { return t.endlessOnFuse("fonts.conf"); }},
    {"ConfDFileNeverEnds",
     [](const HostileConfigurationTest& t) {
       const fs::path endless = t.endlessOnFuse("conf.d/50-endless.conf");
       if (!endless.empty()) {
         t.writeConfig("<include ignore_missing=\"yes\">" + endless.parent_path().string() +
                       "</include>");
       }
       return t.fontconfig.config;
     }},
};

TEST_P(HostileConfigurationTest, StartsAtOnceWithLoadsBoundedAndNoFalseLine) {
  installFont(testFont("DejaVuSans.ttf"), fontconfig.fonts / "sans.ttf");
  const fs::path config = GetParam().setUp(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  std::vector<std::string> env = fontconfig.environment();
  for (std::string& variable : env) {
    if (variable.starts_with("FONTCONFIG_FILE=")) variable = "FONTCONFIG_FILE=" + config.string();
  }
  MonitorProcess monitor(env);

  // The largest resident set of any of the monitor's loads, sampled for as long as the test runs.
  std::atomic<bool> done{false};
  std::atomic<std::size_t> largest{0};
  std::thread sampler([&] {
    while (!done) {
      for (const pid_t child : childrenOf(monitor.pid))
        largest = std::max(largest.load(), residentKilobytes(child));
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  const auto started = Clock::now();
  const auto ready = monitor.readLine(milliseconds(10'000));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  // Past a tick, which must find nothing to report.
  const std::vector<std::string> later = monitor.linesWithin(milliseconds(6'500));
  done = true;
  sampler.join();

  ASSERT_TRUE(ready.has_value()) << "no start-up line within 10 s";
  EXPECT_EQ(*ready, kReadyLine);
  // At least the configuration file is watched, whatever could be loaded from it.
  EXPECT_GT(inotifyWatchCount(monitor.pid), 0u) << "ready with nothing watched";
  EXPECT_TRUE(later.empty()) << "a line with nothing changed\n" << monitor.transcript();
  // The sanitizers reserve the address space in terabytes, so no limit on a load's data can hold
  // under them, and none is set there.
  if (!FONTPULSE_SANITIZED) {
    EXPECT_LE(largest.load(), kMostLoadKilobytes) << "a load grew to " << largest << " kB";
  }
  EXPECT_EQ(monitor.standardError(), "");
  RecordProperty("readyMilliseconds", static_cast<int>(took.count()));
  RecordProperty("largestLoadKilobytes", static_cast<int>(largest.load()));
  expectCleanExitOnceReaderGoes(monitor);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileConfigurationTest, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace fontpulse::testing
