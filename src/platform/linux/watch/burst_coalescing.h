// Spacing the notifications of a burst of file-system events: the first at once, the rest
// gathered.
#pragma once

#include <functional>

namespace fontpulse::platform {

// From now on, burstEventArrived decides when `post` is called, and `loadDue` is called once a
// burst is over (its quiet window passed with nothing left to post) and 2.1 seconds have passed
// since its last event (at once when an event of it reshaped the places to watch), and at the
// latest ten seconds after the first event that waits for it, however long the bursts go on;
// both run from the main loop. `post` is told whether it is the
// first post of its burst, the one made at once.
//
// While a burst lasts, its events need not wake anyone one by one: they are gathered into a later
// post anyway. `holdEvents(true)` asks the source of the events to stop waking the loop (after the
// burst's first post), `readHeld()` to read what queued meanwhile, which calls burstEventArrived
// as a wake would (at each expiry of the burst's timer), and `holdEvents(false)` to wake the loop
// again for each event (once the burst is over).
void startBurstCoalescing(std::function<void(bool first)> post, std::function<void()> loadDue,
                          std::function<void(bool held)> holdEvents,
                          std::function<void()> readHeld);

// Something that counts has just happened. After a quiet spell it is posted before this returns;
// within a burst it is gathered with the rest of the burst into one later post, which comes once
// the quiet window passes without an event, and at the latest one longest wait after the post
// before it. When it `reshaped` the places to watch, its burst's load is due as soon as the burst
// is over, so that the watch follows at once.
void burstEventArrived(bool reshaped);

}  // namespace fontpulse::platform
