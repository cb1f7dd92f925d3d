// The parts of a backend that retry at each tick of the repeating timer (scheduleRepeatingTimer),
// kept once for every backend.
#pragma once

#include <functional>

namespace fontpulse::platform {

// Calls `observer` at every tick of the repeating timer, before the tick's handler.
void addTickObserver(std::function<void()> observer);

// Calls every tick observer, in the order they were added: the backend's repeating timer calls
// this at each tick, before the tick's handler.
void tellTickObservers();

}  // namespace fontpulse::platform
