// The one-shot timers of the shared policy, each a CFRunLoopTimer of the main run loop that is
// given its next firing date whenever it is armed.
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <forward_list>
#include <functional>
#include <utility>

#include "platform/policy/backend_supplies.h"

namespace fontpulse::platform {

struct OneShotTimer {
  std::function<void()> expired;
  CFRunLoopTimerRef timer = nullptr;
  bool armed = false;
};

namespace {

// Far enough never to come: an unarmed timer's firing date, and the interval after which a timer
// that fired would fire again by itself (some three centuries).
constexpr CFTimeInterval kNever = 1e10;

// Each at an address that stays put for its CFRunLoopTimer's info, for the rest of the process.
std::forward_list<OneShotTimer>& oneShotTimers() {
  static std::forward_list<OneShotTimer> timers;
  return timers;
}

void oneShotTimerFired(CFRunLoopTimerRef, void* info) {
  OneShotTimer& timer = *static_cast<OneShotTimer*>(info);
  if (!timer.armed) return;
  timer.armed = false;
  timer.expired();
}

CFAbsoluteTime absoluteTimeOf(std::chrono::steady_clock::time_point deadline) {
  return CFAbsoluteTimeGetCurrent() + std::chrono::duration<double>(deadline - steadyNow()).count();
}

}  // namespace

// A timer that does not repeat is invalidated once it has fired and cannot be armed again. A
// timer that repeats only after centuries and is given its next firing date at each arming is the
// documented way to fire at irregular times. The run loop holds it for the rest of the process.
OneShotTimer* addOneShotTimer(std::function<void()> expired) {
  OneShotTimer& timer = oneShotTimers().emplace_front();
  timer.expired = std::move(expired);
  CFRunLoopTimerContext context{0, &timer, nullptr, nullptr, nullptr};
  timer.timer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kNever,
                                     kNever, 0, 0, oneShotTimerFired, &context);
  if (timer.timer == nullptr) {
    oneShotTimers().pop_front();
    return nullptr;
  }
  CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer.timer, kCFRunLoopDefaultMode);
  return &timer;
}

// A new firing date replaces the one set before, so an expiry of an earlier deadline never comes.
bool armOneShotTimer(OneShotTimer* timer, std::chrono::steady_clock::time_point deadline) {
  if (timer == nullptr) return false;
  CFRunLoopTimerSetNextFireDate(timer->timer, absoluteTimeOf(deadline));
  timer->armed = true;
  return true;
}

void disarmOneShotTimer(OneShotTimer* timer) {
  if (timer == nullptr) return;
  timer->armed = false;
  CFRunLoopTimerSetNextFireDate(timer->timer, CFAbsoluteTimeGetCurrent() + kNever);
}

}  // namespace fontpulse::platform
