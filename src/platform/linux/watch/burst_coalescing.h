// Spacing the notifications of a burst of file-system events: the first at once, the rest
// gathered.
#pragma once

#include <chrono>
#include <functional>

namespace fontpulse::platform {

// The end of a burst, as the load it may ask for needs it: when its last event came, and whether
// that load is due at once (an event of it reshaped the places to watch, or the burst could not
// be timed) rather than once its changes have settled.
struct BurstEnd {
  std::chrono::steady_clock::time_point lastEvent;
  bool reshaped = false;
};

// From now on, burstEventArrived decides when `post` is called, and `ended` is called once a burst
// is over (its quiet window passed with nothing left to post); both run from the main loop.
// `post` is told whether it is the first post of its burst, the one made at once.
//
// While a burst lasts, its events need not wake anyone one by one: they are gathered into a later
// post anyway. `holdEvents(true)` asks the source of the events to stop waking the loop (after the
// burst's first post), `readHeld()` to read what queued meanwhile, which calls burstEventArrived
// as a wake would (at each expiry of the burst's timer), and `holdEvents(false)` to wake the loop
// again for each event (once the burst is over).
void startBurstCoalescing(std::function<void(bool first)> post,
                          std::function<void(const BurstEnd&)> ended,
                          std::function<void(bool held)> holdEvents,
                          std::function<void()> readHeld);

// Something that counts has just happened. After a quiet spell it is posted before this returns;
// within a burst it is gathered with the rest of the burst into one later post, which comes once
// the quiet window passes without an event, and at the latest one longest wait after the post
// before it. When it `reshaped` the places to watch, its burst's end says so.
void burstEventArrived(bool reshaped);

}  // namespace fontpulse::platform
