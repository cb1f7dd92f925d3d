// Spacing the notifications of a burst of font changes: the first at once, the rest gathered.
#pragma once

#include <functional>

namespace fontpulse::platform {

// From now on, burstEventArrived decides when `post` is called, from the main loop.
void startBurstCoalescing(std::function<void()> post);

// Something that counts has just happened. After a quiet spell it is posted before this returns;
// within a burst it is gathered with the rest of the burst into one later post, which comes once
// the quiet window passes without an event, and at the latest one longest wait after the post
// before it.
void burstEventArrived();

}  // namespace fontpulse::platform
