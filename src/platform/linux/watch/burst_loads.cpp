// The load that a burst asks for, on a one-shot timer of its own.
#include "watch/burst_loads.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/policy/backend_supplies.h"

namespace fontpulse::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The load that a burst's end asks for waits until this has passed since its last event: a load
// made sooner could not trust what it read (the catalogue's kRacyMargin), and the next tick
// would load again. Bursts that follow one another within it share their load. A burst that may
// have changed the places to watch loads at once all the same: only the load names them all.
constexpr std::chrono::milliseconds kLoadQuiet{2'100};
// However the bursts come, a load is asked for at least this long after the first change that
// waits for it: a burst that never ends is loaded once per kLongestLoadDelay, one that ends
// sooner once.
constexpr std::chrono::seconds kLongestLoadDelay{10};

struct BurstLoad {
  OneShotTimer* timer = nullptr;
  std::function<void()> loadDue;
  bool waiting = false;   // a burst is over, and its load waits for kLoadQuiet
  bool reshaped = false;  // an event since the last load reshaped the places to watch
  Clock::time_point lastEvent;
  Clock::time_point asked;  // when the first change that waits for a load came
};

BurstLoad& burstLoad() {
  static BurstLoad instance;
  return instance;
}

// The load that the changes since the last one wait for starts now.
void loadNow(BurstLoad& l) {
  l.waiting = false;
  l.reshaped = false;
  l.loadDue();
}

void loadTimerExpired() {
  BurstLoad& l = burstLoad();
  if (l.waiting) loadNow(l);
}

}  // namespace

void startBurstLoads(std::function<void()> loadDue) {
  BurstLoad& l = burstLoad();
  l.loadDue = std::move(loadDue);
  l.timer = addOneShotTimer(loadTimerExpired);
}

// A burst that begins while the load of the one before waits takes that load over, with the
// time it was first asked for. Its timer is disarmed once the burst's first post is made: the
// post is what a reader waits for, and the timer finds nothing waiting until then.
void fontEventArrived(PlacesToWatch places) {
  BurstLoad& l = burstLoad();
  const Clock::time_point now = steadyNow();
  l.lastEvent = now;
  l.reshaped = l.reshaped || places == PlacesToWatch::kMayHaveChanged;
  bool overtaken = false;
  if (!burstLasts()) {
    overtaken = l.waiting;
    if (!overtaken) l.asked = now;
    l.waiting = false;
  }
  burstEventArrived();
  // A burst that ended with its post (it could not be timed) has armed the timer for its own load.
  if (overtaken && !l.waiting) disarmOneShotTimer(l.timer);
  if (now - l.asked >= kLongestLoadDelay) {
    l.asked = now;
    loadNow(l);
  }
}

// A burst that could not be timed loads at once: its load could not be timed either.
void burstLoadWaits(BurstEnd end) {
  BurstLoad& l = burstLoad();
  if (end == BurstEnd::kUntimed) {
    loadNow(l);
    return;
  }
  l.waiting = true;
  const Clock::duration quiet = l.reshaped ? Clock::duration::zero() : Clock::duration(kLoadQuiet);
  const Clock::time_point due = std::min(l.lastEvent + quiet, l.asked + kLongestLoadDelay);
  if (steadyNow() < due && armOneShotTimer(l.timer, due)) return;
  loadNow(l);
}

}  // namespace fontpulse::platform
