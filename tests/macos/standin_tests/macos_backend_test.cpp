// The macOS backend, built against the stand-in of CoreFoundation and CoreText, driven from
// outside its process: the family list is a file the test rewrites, notifications are datagrams
// posted to the stand-in's distributed centre, and each call for the family list (one per tick)
// rewrites the count of live objects, whose renaming into place tells the test that a tick ran.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// The poll interval is 5 s: a tick comes well within this.
constexpr milliseconds kTickDeadline{12'000};
// A line that a notification or a tick gives arrives within this; no line within it is none.
constexpr milliseconds kLineDeadline{2'000};

// The ticks of one monitor, seen as the renamings of its live-objects file.
class TickWatch {
 public:
  explicit TickWatch(const fs::path& dir) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO) < 0)
      throw std::runtime_error("no inotify watch on " + dir.string());
  }
  ~TickWatch() { ::close(fd_); }
  TickWatch(const TickWatch&) = delete;
  TickWatch& operator=(const TickWatch&) = delete;

  // How many ticks ran within `window`; with `first`, it returns at the first one.
  int ticksWithin(milliseconds window, bool first = false) {
    int ticks = 0;
    const auto deadline = Clock::now() + window;
    while (Clock::now() < deadline && !(first && ticks > 0)) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::strcmp(event->name, "live") == 0) ++ticks;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return ticks;
  }

  // Forgets the calls seen so far (the baseline's, at start-up).
  void forgetPast() {
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
  }

  // Waits for the next tick; fails the test when none comes.
  void nextTick() { ASSERT_EQ(ticksWithin(kTickDeadline, true), 1) << "no tick came"; }

 private:
  int fd_;
};

struct MacosBackendTest : ::testing::Test {
  MacosBackendTest() {
    std::string pattern = (fs::temp_directory_path() / "fontpulse-macos-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
    dir = pattern;
    ticks = std::make_unique<TickWatch>(dir);
  }
  ~MacosBackendTest() override {
    monitor.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Nothing that the stand-in writes on standard error (as CoreText does) may get through.
  void TearDown() override {
    if (monitor) {
      EXPECT_EQ(monitor->standardError(), "") << "on standard error";
    }
  }

  // Written whole and renamed into place, so that the stand-in never reads half a list.
  void setFamilies(const std::vector<std::string>& names) {
    const fs::path next = dir / "families.new";
    {
      std::ofstream out(next, std::ios::binary);
      for (const auto& name : names) out << name << '\n';
    }
    fs::rename(next, dir / "families");
  }
  void removeFamilies() { fs::remove(dir / "families"); }

  std::vector<std::string> environment() const {
    return {"FONTPULSE_STANDIN_FAMILIES=" + (dir / "families").string(),
            "FONTPULSE_STANDIN_CENTRE=" + (dir / "centre").string(),
            "FONTPULSE_STANDIN_LIVE=" + (dir / "live").string()};
  }

  MonitorProcess& start(int output = -1) {
    MonitorOptions options;
    options.binary = FONTPULSE_MACOS_STANDIN_BINARY;
    options.output = output;
    monitor = std::make_unique<MonitorProcess>(environment(), options);
    return *monitor;
  }

  // The baseline was taken before the start-up line, so its call is behind once the line is read.
  MonitorProcess& startReady() {
    MonitorProcess& m = start();
    m.expectReady();
    ticks->forgetPast();
    return m;
  }

  // A notification posted by another process: one datagram to the centre.
  void post(const std::string& name) const {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (dir / "centre").c_str(), sizeof address.sun_path - 1);
    const ssize_t sent = ::sendto(fd, name.data(), name.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    ASSERT_EQ(sent, static_cast<ssize_t>(name.size())) << "post of " << name << " failed";
  }

  long liveObjects() const {
    std::ifstream in(dir / "live");
    long count = -1;
    in >> count;
    return count;
  }

  int changeLinesWithin(milliseconds window) {
    int count = 0;
    for (const auto& line : monitor->linesWithin(window)) {
      EXPECT_TRUE(isChangeLine(line)) << "not a change line: " << line;
      ++count;
    }
    return count;
  }

  fs::path dir;
  std::unique_ptr<TickWatch> ticks;
  std::unique_ptr<MonitorProcess> monitor;
};

TEST_F(MacosBackendTest, WritesTheStartupLineAloneByteForByte) {
  setFamilies({"Alpha", "Beta"});
  MonitorProcess& m = start();
  const auto first = m.readLine(milliseconds(10'000));
  ASSERT_TRUE(first.has_value()) << "no start-up line";
  EXPECT_EQ(*first, kReadyLine);
  ticks->forgetPast();
  ticks->nextTick();
  ticks->nextTick();
  EXPECT_TRUE(m.linesWithin(kLineDeadline).empty());
  EXPECT_EQ(m.transcript(), kReadyLine);
}

// Each notification is a line of its own at once, whatever the family list does; only the
// registered-fonts-changed one counts.
struct PostCase {
  const char* label;
  std::vector<std::string> posts;
  int lines;
};

void PrintTo(const PostCase& c, std::ostream* os) { *os << c.label; }

class PostedNotifications : public MacosBackendTest,
                            public ::testing::WithParamInterface<PostCase> {};

TEST_P(PostedNotifications, GiveOneLineEach) {
  setFamilies({"Alpha"});
  MonitorProcess& m = startReady();
  for (const auto& name : GetParam().posts) post(name);
  int lines = 0;
  const auto deadline = Clock::now() + kLineDeadline;
  while (lines < GetParam().lines && Clock::now() < deadline) {
    if (const auto line = m.readLine(milliseconds(200))) {
      EXPECT_TRUE(isChangeLine(*line)) << *line;
      ++lines;
    }
  }
  lines += changeLinesWithin(milliseconds(1'000));
  EXPECT_EQ(lines, GetParam().lines) << m.transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Centre, PostedNotifications,
    ::testing::Values(PostCase{"One", {"fonts-changed"}, 1},
                      PostCase{"Two", {"fonts-changed", "fonts-changed"}, 2},
                      PostCase{"AnotherName", {"com.example.something-else"}, 0},
                      PostCase{"AnotherThenOne", {"com.example.other", "fonts-changed"}, 1}),
    [](const auto& test) { return std::string(test.param.label); });

// The poll compares the names as CoreText gives them, converted to UTF-8: one line at the next tick
// when the set of names changed, none after it, and none when it did not.
struct ListCase {
  const char* label;
  std::vector<std::string> before;
  std::vector<std::string> after;
  int lines;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

class FamilyListChanges : public MacosBackendTest,
                          public ::testing::WithParamInterface<ListCase> {};

// U+D800 alone, in the three-byte form that the stand-in reads as one UTF-16 unit.
const std::string kLoneSurrogate = "\xED\xA0\x80";

TEST_P(FamilyListChanges, GiveOneLineAtTheNextTickAndNoneAfter) {
  setFamilies(GetParam().before);
  MonitorProcess& m = startReady();
  ticks->nextTick();  // the first tick: nothing changed since the baseline
  EXPECT_EQ(changeLinesWithin(kLineDeadline), 0);
  setFamilies(GetParam().after);
  ticks->nextTick();
  EXPECT_EQ(changeLinesWithin(kLineDeadline), GetParam().lines) << m.transcript();
  ticks->nextTick();
  EXPECT_EQ(changeLinesWithin(kLineDeadline), 0) << m.transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Poll, FamilyListChanges,
    ::testing::Values(
        ListCase{"OneReplaced", {"Alpha", "Beta"}, {"Alpha", "Gamma"}, 1},
        ListCase{"OneAdded", {"Alpha"}, {"Alpha", "Beta"}, 1},
        ListCase{"CaseOnly", {"alpha"}, {"Alpha"}, 1},
        ListCase{"NewOrder", {"Beta", "Alpha", "Zeta"}, {"Zeta", "Alpha", "Beta"}, 0},
        ListCase{"OutsideTheBmpReplaced",
                 {"Alpha", "\xF0\x9F\x98\x80 Emoji"},
                 {"Alpha", "\xF0\x9F\x98\x81 Emoji"},
                 1},
        // A name that cannot be converted whole is replaced, neither dropped nor cut short.
        ListCase{"LoneSurrogateAdded", {"Alpha"}, {"Alpha", "Lone " + kLoneSurrogate}, 1},
        ListCase{"PastALoneSurrogate",
                 {"Alpha", "X" + kLoneSurrogate + "Y"},
                 {"Alpha", "X" + kLoneSurrogate + "Z"},
                 1}),
    [](const auto& test) { return std::string(test.param.label); });

// While CoreText gives no list the last list stands; its return is compared with that.
TEST_F(MacosBackendTest, FailingListGivesNoLineAndItsReturnWithAChangeOne) {
  setFamilies({"Alpha", "Beta"});
  MonitorProcess& m = startReady();
  removeFamilies();
  ticks->nextTick();
  ticks->nextTick();
  EXPECT_EQ(changeLinesWithin(kLineDeadline), 0) << m.transcript();
  setFamilies({"Alpha", "Beta"});
  ticks->nextTick();
  EXPECT_EQ(changeLinesWithin(kLineDeadline), 0) << "returned unchanged: " << m.transcript();
  removeFamilies();
  ticks->nextTick();
  setFamilies({"Alpha", "Beta", "Gamma"});
  ticks->nextTick();
  EXPECT_EQ(changeLinesWithin(kLineDeadline), 1) << m.transcript();
}

TEST_F(MacosBackendTest, EndsWithStatusZeroWhenItsReaderGoesWhileIdle) {
  setFamilies({"Alpha"});
  MonitorProcess& m = startReady();
  ticks->nextTick();
  m.closeOutput();
  // Well within a tick: nothing is written meanwhile that could fail.
  const auto status = m.waitForExit(milliseconds(2'500));
  ASSERT_TRUE(status.has_value()) << "still running after its reader went";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

TEST_F(MacosBackendTest, EndsWithAFailureStatusWhenAWriteFails) {
  setFamilies({"Alpha"});
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  MonitorProcess& m = start(full);
  ::close(full);
  const auto status = m.waitForExit(milliseconds(10'000));
  ASSERT_TRUE(status.has_value()) << "still running with a full disk";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
}

// Everything a tick and a notification create is released before they return: the objects alive
// at a tick's call for the list are as many at every tick.
TEST_F(MacosBackendTest, LiveObjectsDoNotGrowFromTickToTick) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("Family " + std::to_string(i));
  setFamilies(names);
  MonitorProcess& m = startReady();
  ticks->nextTick();
  const long first = liveObjects();
  for (int round = 0; round < 3; ++round) {
    names.push_back("Added " + std::to_string(round));
    setFamilies(names);
    post("fonts-changed");
    post("com.example.other");
    ticks->nextTick();
  }
  EXPECT_GT(first, 0);
  EXPECT_EQ(liveObjects(), first) << m.transcript();
}

// A repeating timer whose firing times passed while the process could not run (the machine
// asleep; here, the process stopped) fires once for all of them, at once, and then keeps to its
// schedule. The process is stopped well clear of the tick it has just made, and let go well
// clear of the next one that is due.
TEST_F(MacosBackendTest, MissedTicksGiveOneCall) {
  setFamilies({"Alpha"});
  MonitorProcess& m = startReady();
  ticks->nextTick();
  const auto tick = Clock::now();  // firing times come at tick + 5 s, + 10 s, + 15 s, ...
  std::this_thread::sleep_until(tick + milliseconds(1'000));
  m.sendSignal(SIGSTOP);
  std::this_thread::sleep_until(tick + milliseconds(12'000));  // + 5 s and + 10 s pass unseen
  m.sendSignal(SIGCONT);
  EXPECT_EQ(ticks->ticksWithin(milliseconds(2'000)), 1) << "ticks at once after the stop";
}

}  // namespace
}  // namespace fontpulse::testing
