// Burst coalescing on a CLOCK_MONOTONIC timerfd set to absolute deadlines.
#include "watch/burst_coalescing.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "loop/main_loop.h"
#include "system/eintr.h"
#include "system/time_values.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {
namespace {

using std::chrono::nanoseconds;

// A burst is over once this passes without an event.
constexpr std::chrono::milliseconds kQuietWindow{100};
// While a burst lasts, its events are never held longer than this after the last post.
constexpr std::chrono::seconds kLongestWait{1};

struct Burst {
  UniqueFd timer;
  std::function<void(bool)> post;
  std::function<void(const BurstEnd&)> ended;
  std::function<void(bool)> holdEvents;
  std::function<void()> readHeld;
  bool active = false;    // an event posted at once, and no quiet window passed since
  bool pending = false;   // events gathered since the last post
  bool reshaped = false;  // an event of this burst reshaped the places to watch
  nanoseconds lastPost{};
  nanoseconds lastEvent{};
};

Burst& burst() {
  static Burst instance;
  return instance;
}

nanoseconds monotonicNow() {
  timespec now{};
  // CLOCK_MONOTONIC always exists and `now` is valid: the call cannot fail.
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return sinceEpoch(now);
}

// A deadline already past makes the timer expire at once. False when the timer cannot be set:
// then nothing would ever end the burst.
bool armTimer(Burst& b, nanoseconds deadline) {
  if (!b.timer) return false;
  itimerspec expiry{};
  expiry.it_value = timespecOf(deadline);
  return ::timerfd_settime(b.timer.get(), TFD_TIMER_ABSTIME, &expiry, nullptr) == 0;
}

// The burst is over: its end goes to whoever asks for its load.
void endBurst(Burst& b, bool atOnce) {
  b.active = false;
  const BurstEnd end{
      std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(b.lastEvent)),
      b.reshaped || atOnce};
  b.reshaped = false;
  b.ended(end);
}

// The quiet window is counted from the moment the post returns: while it runs (it brings the
// watch set up to date) nobody looks at events, and their silence then proves nothing. When the
// window cannot be timed, the burst ends with the post, its load due at once, and the next event
// begins a new one.
void postNow(Burst& b, bool first) {
  b.pending = false;
  b.lastPost = monotonicNow();
  b.post(first);
  if (!armTimer(b, monotonicNow() + kQuietWindow)) endBurst(b, true);
}

// Setting the timer again clears an expiry that the loop had already gathered, so a read that
// finds nothing means the deadline moved and this expiry is stale.
void timerExpired(std::uint32_t) {
  Burst& b = burst();
  std::uint64_t expiries = 0;
  if (retryOnEintr([&] { return ::read(b.timer.get(), &expiries, sizeof expiries); }) <= 0) return;
  // The events held since the last expiry count from now: the quiet window ends at most one
  // window later than it would have, and the burst costs one read per window, not one per event.
  if (b.active) b.readHeld();
  if (b.pending) {
    // The timer was left at the deadline of the burst's first gathered event; later ones moved
    // the end of the quiet window on.
    const nanoseconds due = std::min(b.lastEvent + kQuietWindow, b.lastPost + kLongestWait);
    if (monotonicNow() >= due || !armTimer(b, due)) postNow(b, false);
    return;
  }
  b.active = false;
  b.holdEvents(false);
  endBurst(b, false);
}

}  // namespace

void startBurstCoalescing(std::function<void(bool)> post,
                          std::function<void(const BurstEnd&)> ended,
                          std::function<void(bool)> holdEvents, std::function<void()> readHeld) {
  Burst& b = burst();
  b.post = std::move(post);
  b.ended = std::move(ended);
  b.holdEvents = std::move(holdEvents);
  b.readHeld = std::move(readHeld);
  b.timer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (b.timer && watchDescriptor(b.timer.get(), EPOLLIN, timerExpired) == 0) b.timer.reset();
}

// Without a timer nothing can be gathered, so every event is posted at once and is a burst of
// its own, its load due at once (postNow, which cannot time its window).
void burstEventArrived(bool reshaped) {
  Burst& b = burst();
  if (!b.timer) {
    postNow(b, true);
    return;
  }
  b.lastEvent = monotonicNow();
  b.reshaped = b.reshaped || reshaped;
  if (!b.active) {
    b.active = true;
    postNow(b, true);
    // The rest of the burst is read at the expiries of its timer (timerExpired); without a timer
    // the burst ended with its post, and the events wake the loop as before.
    if (b.active) b.holdEvents(true);
  } else {
    // The timer is set already, for a deadline no later than this event's: its expiry looks
    // again, which spares a system call for each event of a long burst.
    b.pending = true;
  }
}

}  // namespace fontpulse::platform
