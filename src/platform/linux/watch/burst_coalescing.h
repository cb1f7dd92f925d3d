// Spacing the notifications of a burst of file-system events: the first at once, the rest
// gathered.
#pragma once

#include <functional>

namespace fontpulse::platform {

// From now on, burstEventArrived decides when `post` is called, and `loadDue` is called once a
// burst is over (its quiet window passed with nothing left to post) and, while a burst lasts,
// each time ten seconds have passed since it began or since the last call; both run from the main
// loop. `post` is told whether it is the first post of its burst, the one made at once.
void startBurstCoalescing(std::function<void(bool first)> post, std::function<void()> loadDue);

// Something that counts has just happened. After a quiet spell it is posted before this returns;
// within a burst it is gathered with the rest of the burst into one later post, which comes once
// the quiet window passes without an event, and at the latest one longest wait after the post
// before it.
void burstEventArrived();

}  // namespace fontpulse::platform
