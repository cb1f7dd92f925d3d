// When the notifications of a burst of font changes are posted: the first at once, the rest
// gathered. A backend hands each signal that counts to burstEventArrived; the rule times its
// windows with one of the backend's one-shot timers (backend_supplies.h).
#pragma once

#include <functional>

namespace fontpulse::platform {

// Which post of its burst a post is.
enum class BurstPost {
  kFirst,     // the burst's first, made at once
  kGathered,  // one made for the events gathered since the post before it
};

// How a burst came to its end.
enum class BurstEnd {
  kQuiet,    // its quiet window passed with nothing left to post
  kUntimed,  // its quiet window could not be timed: it ended with its post
};

// What the rule calls, all from the main loop; only `post` is needed, the rest may be left out.
struct BurstHandlers {
  // Posts the notification.
  std::function<void(BurstPost)> post;
  // The burst's first post was made and its quiet window is timed: its events need not wake
  // anyone one by one from now on, since they are gathered into a later post anyway.
  std::function<void()> gathering{};
  // The burst's timer expired, and the rule is about to look whether events wait: a source that
  // holds its events while a burst lasts reads what queued meanwhile here, calling
  // burstEventArrived for each as a wake would.
  std::function<void()> timerExpired{};
  // The burst is over: from now on, the next event is posted at once.
  std::function<void(BurstEnd)> ended{};
};

// From now on, burstEventArrived decides when `handlers.post` is called.
void startBurstRule(BurstHandlers handlers);

// Something that counts has just happened. After a quiet spell it is posted before this returns;
// within a burst it is gathered with the rest of the burst into one later post, which comes once
// the quiet window passes without an event, and at the latest one longest wait after the post
// before it. Without a timer every event is posted at once, a burst of its own.
void burstEventArrived();

// Whether a burst lasts: an event was posted at once and no quiet window has passed since.
bool burstLasts();

}  // namespace fontpulse::platform
