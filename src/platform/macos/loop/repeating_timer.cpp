// The repeating timer: a CFRunLoopTimer in the main run loop's default mode.
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <forward_list>

#include "platform/platform.h"
#include "platform/policy/tick_observers.h"

namespace fontpulse::platform {
namespace {

// The handlers of the timers scheduled, each at an address that stays put for the timer's info.
std::forward_list<Handler>& timerHandlers() {
  static std::forward_list<Handler> handlers;
  return handlers;
}

void timerFired(CFRunLoopTimerRef, void* info) {
  tellTickObservers();
  (*static_cast<Handler*>(info))();
}

}  // namespace

// A repeating CFRunLoopTimer is rescheduled from its scheduled firing time, not from the time it
// actually fired, and fires only once for a span that passed one or more of its firing times (the
// machine asleep): exactly the rule that the monitor needs. The timer is held for the rest of the
// process: nothing ever stops it, and the reference that creating it gave is never given back.
bool scheduleRepeatingTimer(std::chrono::duration<double> interval, Handler handler) {
  if (!(interval.count() > 0) || handler == nullptr) return false;
  Handler& kept = timerHandlers().emplace_front(handler);
  CFRunLoopTimerContext context{0, &kept, nullptr, nullptr, nullptr};
  const CFRunLoopTimerRef timer =
      CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + interval.count(),
                           interval.count(), 0, 0, timerFired, &context);
  if (timer == nullptr) return false;
  CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
  return true;
}

}  // namespace fontpulse::platform
