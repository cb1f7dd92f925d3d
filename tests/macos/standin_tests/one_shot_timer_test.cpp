// The macOS backend's one-shot timers, which the shared policy times its windows with, on the
// stand-in's run loop: an armed timer expires once at its deadline, a new deadline replaces the
// one before, a disarmed timer never expires, and a timer armed again from its own expiry expires
// again.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/policy/backend_supplies.h"

namespace fontpulse::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Expiry {
  char timer;
  milliseconds at;
};

TEST(MacosOneShotTimerTest, ExpiresAtItsLatestDeadlineOnlyAndAgainOnceArmedAgain) {
  const Clock::time_point start = steadyNow();
  std::vector<Expiry> expiries;
  const auto seen = [&](char timer) {
    expiries.push_back({timer, std::chrono::duration_cast<milliseconds>(steadyNow() - start)});
  };
  OneShotTimer* again = nullptr;
  again = addOneShotTimer([&] {
    seen('a');
    if (expiries.size() == 1) armOneShotTimer(again, steadyNow() + milliseconds(200));
  });
  OneShotTimer* moved = addOneShotTimer([&] { seen('m'); });
  OneShotTimer* disarmed = addOneShotTimer([&] { seen('d'); });
  OneShotTimer* last = addOneShotTimer([] { CFRunLoopStop(CFRunLoopGetCurrent()); });
  ASSERT_NE(again, nullptr);
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(disarmed, nullptr);
  ASSERT_NE(last, nullptr);

  EXPECT_TRUE(armOneShotTimer(again, start + milliseconds(100)));
  EXPECT_TRUE(armOneShotTimer(moved, start + milliseconds(900)));
  EXPECT_TRUE(armOneShotTimer(moved, start + milliseconds(150)));
  EXPECT_TRUE(armOneShotTimer(disarmed, start + milliseconds(120)));
  disarmOneShotTimer(disarmed);
  EXPECT_TRUE(armOneShotTimer(last, start + milliseconds(1'200)));
  CFRunLoopRun();

  ASSERT_EQ(expiries.size(), 3u);
  EXPECT_EQ(expiries[0].timer, 'a');
  EXPECT_GE(expiries[0].at, milliseconds(100));
  EXPECT_EQ(expiries[1].timer, 'm');
  EXPECT_GE(expiries[1].at, milliseconds(150));
  EXPECT_LT(expiries[1].at, milliseconds(900));
  EXPECT_EQ(expiries[2].timer, 'a');
  EXPECT_GE(expiries[2].at, expiries[0].at + milliseconds(200));
}

}  // namespace
}  // namespace fontpulse::platform
