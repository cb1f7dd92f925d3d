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
  std::function<void()> ended;
  bool active = false;   // an event posted at once, and no quiet window passed since
  bool pending = false;  // events gathered since the last post
  nanoseconds lastPost{};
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

// The quiet window is counted from the moment the post returns: while it runs (it brings the
// watch set up to date) nobody looks at events, and their silence then proves nothing. When the
// window cannot be timed, the burst ends with the post, and the next event begins a new one.
void postNow(Burst& b, bool first) {
  b.pending = false;
  b.lastPost = monotonicNow();
  b.post(first);
  if (!armTimer(b, monotonicNow() + kQuietWindow)) {
    b.active = false;
    b.ended();
  }
}

// Setting the timer again clears an expiry that the loop had already gathered, so a read that
// finds nothing means the deadline moved and this expiry is stale.
void timerExpired(std::uint32_t) {
  Burst& b = burst();
  std::uint64_t expiries = 0;
  if (retryOnEintr([&] { return ::read(b.timer.get(), &expiries, sizeof expiries); }) <= 0) return;
  if (b.pending) {
    postNow(b, false);
  } else {
    b.active = false;
    b.ended();
  }
}

}  // namespace

void startBurstCoalescing(std::function<void(bool)> post, std::function<void()> ended) {
  Burst& b = burst();
  b.post = std::move(post);
  b.ended = std::move(ended);
  b.timer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (b.timer && watchDescriptor(b.timer.get(), EPOLLIN, timerExpired) == 0) b.timer.reset();
}

// Without a timer nothing can be gathered, so every event is posted at once and is a burst of
// its own.
void burstEventArrived() {
  Burst& b = burst();
  if (!b.timer) {
    postNow(b, true);
    b.ended();
    return;
  }
  if (!b.active) {
    b.active = true;
    postNow(b, true);
    return;
  }
  b.pending = true;
  // An event that cannot be held back for the burst's next post is posted now.
  if (!armTimer(b, std::min(monotonicNow() + kQuietWindow, b.lastPost + kLongestWait)))
    postNow(b, false);
}

}  // namespace fontpulse::platform
