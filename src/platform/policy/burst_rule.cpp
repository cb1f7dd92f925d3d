// The burst rule, on one of the backend's one-shot timers set to the burst's next deadline.
#include "platform/policy/burst_rule.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/policy/backend_supplies.h"

namespace fontpulse::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A burst is over once this passes without an event.
constexpr std::chrono::milliseconds kQuietWindow{100};
// While a burst lasts, its events are never held longer than this after the last post.
constexpr std::chrono::seconds kLongestWait{1};

struct Burst {
  OneShotTimer* timer = nullptr;
  BurstHandlers handlers;
  bool active = false;   // an event posted at once, and no quiet window passed since
  bool pending = false;  // events gathered since the last post
  Clock::time_point lastPost;
  Clock::time_point lastEvent;
};

Burst& burst() {
  static Burst instance;
  return instance;
}

void endBurst(Burst& b, BurstEnd end) {
  b.active = false;
  if (b.handlers.ended) b.handlers.ended(end);
}

// The quiet window is counted from the moment the post returns: while it runs (it may bring the
// watch up to date) nobody looks at events, and their silence then proves nothing. When the
// window cannot be timed, the burst ends with the post, and the next event begins a new one.
void postNow(Burst& b, BurstPost post) {
  b.pending = false;
  b.lastPost = steadyNow();
  b.handlers.post(post);
  if (!armOneShotTimer(b.timer, steadyNow() + kQuietWindow)) endBurst(b, BurstEnd::kUntimed);
}

// The timer was left at the end of the quiet window after the last post; the events gathered
// since moved that end on, up to one longest wait after the post.
void burstTimerExpired() {
  Burst& b = burst();
  if (!b.active) return;
  if (b.handlers.timerExpired) b.handlers.timerExpired();
  if (b.pending) {
    const Clock::time_point due = std::min(b.lastEvent + kQuietWindow, b.lastPost + kLongestWait);
    if (steadyNow() >= due || !armOneShotTimer(b.timer, due)) postNow(b, BurstPost::kGathered);
    return;
  }
  endBurst(b, BurstEnd::kQuiet);
}

}  // namespace

void startBurstRule(BurstHandlers handlers) {
  Burst& b = burst();
  b.handlers = std::move(handlers);
  b.timer = addOneShotTimer(burstTimerExpired);
}

// The timer is set already, for a deadline no later than a gathered event's: its expiry looks
// again, which spares arming it for each event of a long burst.
void burstEventArrived() {
  Burst& b = burst();
  if (b.timer == nullptr) {
    postNow(b, BurstPost::kFirst);
    return;
  }
  b.lastEvent = steadyNow();
  if (b.active) {
    b.pending = true;
    return;
  }
  b.active = true;
  postNow(b, BurstPost::kFirst);
  if (b.active && b.handlers.gathering) b.handlers.gathering();
}

bool burstLasts() { return burst().active; }

}  // namespace fontpulse::platform
