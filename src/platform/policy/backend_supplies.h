// What a backend supplies to the policy that every backend shares (this folder), and what it owes
// it in return. A backend defines each function declared here once, in its own folder, and builds
// this folder's objects into its library (the fontpulse_policy object library). The policy then
// defines addRegisteredFontsChangedObserver (platform.h), so that the backend does not; the
// backend's repeating timer (scheduleRepeatingTimer) calls tellTickObservers (tick_observers.h) at
// each tick, before the tick's handler; and its signals that the fonts changed reach the
// observers through tellRegisteredFontsChangedObservers (registered_fonts_changed.h), each at
// once or, where they come in bursts, through the burst rule (burst_rule.h).
#pragma once

#include <chrono>
#include <functional>

namespace fontpulse::platform {

// The current time on the steady clock (std::chrono::steady_clock, or a clock that runs with it:
// the deadlines below are points on it). It never goes back.
std::chrono::steady_clock::time_point steadyNow();

// A one-shot timer of the main loop, defined by the backend; the policy holds it by pointer.
struct OneShotTimer;

// A timer that calls `expired` from the main loop once for each deadline that armOneShotTimer set
// and that passed. Not armed yet. Null when the backend can give no timer; the policy then goes
// without (it posts every change at once). The backend keeps the timer for the rest of the
// process.
OneShotTimer* addOneShotTimer(std::function<void()> expired);

// Sets the deadline of `timer`, in place of any it had: an expiry of an earlier deadline that the
// loop has not yet called `expired` for is never called. A deadline already past expires at once.
// False when the timer cannot be set (or is null): it then stays unarmed.
bool armOneShotTimer(OneShotTimer* timer, std::chrono::steady_clock::time_point deadline);

// Takes the deadline of `timer` away: `expired` is not called until it is armed again.
void disarmOneShotTimer(OneShotTimer* timer);

// Starts whatever tells the backend that the registered fonts changed (a watch of the font files,
// the system's own notification), from the main loop. Called once, with the first observer of
// addRegisteredFontsChangedObserver: nothing is watched for nobody.
void startRegisteredFontsWatch();

}  // namespace fontpulse::platform
