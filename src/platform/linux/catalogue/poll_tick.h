// The poll's tick, as the Linux backend runs it: the loop's repeating timer, observed by the parts
// that retry at each tick, and its handler run once the catalogue is current.
#pragma once

#include <functional>

namespace fontpulse::platform {

// Calls `observer` at every tick of the poll, before the tick's handler.
void addTickObserver(std::function<void()> observer);

}  // namespace fontpulse::platform
