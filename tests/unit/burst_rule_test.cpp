// The burst rule on a scripted clock and one-shot timer, as a backend would supply them: when the
// posts of a burst come, and when the burst ends.
#include "platform/policy/burst_rule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/policy/backend_supplies.h"

namespace fontpulse::platform {

// The scripted backend: the clock moves only when the test moves it, and the one timer expires
// as the clock passes its deadline.
struct OneShotTimer {
  std::function<void()> expired;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

namespace {

struct Script {
  std::chrono::steady_clock::time_point now{};
  bool timerAvailable = true;
  bool armingWorks = true;
  OneShotTimer timer;
};

Script& script() {
  static Script instance;
  return instance;
}

}  // namespace

std::chrono::steady_clock::time_point steadyNow() { return script().now; }

OneShotTimer* addOneShotTimer(std::function<void()> expired) {
  if (!script().timerAvailable) return nullptr;
  script().timer = OneShotTimer{std::move(expired), std::nullopt};
  return &script().timer;
}

bool armOneShotTimer(OneShotTimer* timer, std::chrono::steady_clock::time_point deadline) {
  if (timer == nullptr || !script().armingWorks) return false;
  timer->deadline = deadline;
  return true;
}

void disarmOneShotTimer(OneShotTimer* timer) {
  if (timer != nullptr) timer->deadline.reset();
}

void startRegisteredFontsWatch() {}

namespace {

using std::chrono::milliseconds;

// Moves the clock to `to`, expiring the timer at each deadline on the way.
void advanceTo(milliseconds to) {
  Script& s = script();
  const auto until = std::chrono::steady_clock::time_point(to);
  while (s.timer.deadline && *s.timer.deadline <= until) {
    s.now = *s.timer.deadline;
    s.timer.deadline.reset();
    s.timer.expired();
  }
  s.now = until;
}

struct Case {
  const char* name;
  std::vector<int> events;        // when each event comes, in ms
  std::vector<std::string> seen;  // what the rule did, in order: posts and ends, each with its ms
  bool timerAvailable = true;
  bool armingWorks = true;
};

TEST(BurstRuleTest, PostsTheFirstAtOnceAndGathersTheRest) {
  const Case cases[] = {
      {"one event", {0}, {"0 first", "100 end quiet"}},
      {"events within the quiet window",
       {0, 50, 120},
       {"0 first", "220 gathered", "320 end quiet"}},
      {"bursts apart", {0, 300}, {"0 first", "100 end quiet", "300 first", "400 end quiet"}},
      {"a burst that goes on is posted once per longest wait",
       {0,   50,  100, 150, 200, 250, 300, 350,  400,  450,  500,  550, 600,
        650, 700, 750, 800, 850, 900, 950, 1000, 1050, 1100, 1150, 1200},
       {"0 first", "1000 gathered", "1300 gathered", "1400 end quiet"}},
      {"no timer: every event at once",
       {0, 50},
       {"0 first", "0 end untimed", "50 first", "50 end untimed"},
       false},
      {"a timer that cannot be armed: every event at once",
       {0, 50},
       {"0 first", "0 end untimed", "50 first", "50 end untimed"},
       true,
       false},
  };
  for (const Case& c : cases) {
    script() = Script{};
    script().timerAvailable = c.timerAvailable;
    script().armingWorks = c.armingWorks;
    std::vector<std::string> seen;
    const auto at = [] {
      return std::to_string(
          std::chrono::duration_cast<milliseconds>(steadyNow().time_since_epoch()).count());
    };
    startBurstRule(
        {.post =
             [&](BurstPost post) {
               seen.push_back(at() + (post == BurstPost::kFirst ? " first" : " gathered"));
             },
         .ended =
             [&](BurstEnd end) {
               seen.push_back(at() + (end == BurstEnd::kQuiet ? " end quiet" : " end untimed"));
             }});
    for (const int event : c.events) {
      advanceTo(milliseconds(event));
      burstEventArrived();
    }
    advanceTo(milliseconds(10'000));
    EXPECT_EQ(seen, c.seen) << c.name;
    EXPECT_FALSE(burstLasts()) << c.name;
  }
}

}  // namespace
}  // namespace fontpulse::platform
