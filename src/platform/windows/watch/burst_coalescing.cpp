// Burst coalescing on a waitable timer, set each time to the next deadline of the burst.
#include "watch/burst_coalescing.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "loop/main_loop.h"
#include "system/unique_handle.h"

namespace fontpulse::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A burst is over once this passes without an event.
constexpr std::chrono::milliseconds kQuietWindow{100};
// While a burst lasts, its events are never held longer than this after the last post.
constexpr std::chrono::seconds kLongestWait{1};

struct Burst {
  UniqueHandle timer;
  LoopToken token = 0;
  std::function<void()> post;
  bool active = false;   // an event posted at once, and no quiet window passed since
  bool pending = false;  // events gathered since the last post
  Clock::time_point lastPost;
};

Burst& burst() {
  static Burst instance;
  return instance;
}

// Setting the timer again also clears it, so an expiry for a deadline that has since moved is
// never seen. A deadline already past makes it expire at once.
void armTimer(Burst& b, Clock::time_point deadline) {
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;
  const auto wait = std::chrono::ceil<Ticks>(deadline - Clock::now());
  LARGE_INTEGER due{};
  due.QuadPart = -std::max<long long>(wait.count(), 1);  // negative: relative to now
  if (::SetWaitableTimer(b.timer.get(), &due, 0, nullptr, nullptr, FALSE)) return;
  unwatchHandle(b.token);
  b.timer.reset();
}

// The quiet window is counted from the moment the post returns: while it runs nobody looks at
// events, and their silence then proves nothing.
void postNow(Burst& b) {
  b.pending = false;
  b.lastPost = Clock::now();
  b.post();
  if (b.timer) armTimer(b, Clock::now() + kQuietWindow);
}

void timerExpired() {
  Burst& b = burst();
  if (b.pending) {
    postNow(b);
  } else {
    b.active = false;
  }
}

}  // namespace

void startBurstCoalescing(std::function<void()> post) {
  Burst& b = burst();
  b.post = std::move(post);
  b.timer.reset(::CreateWaitableTimerW(nullptr, FALSE, nullptr));
  if (b.timer) b.token = watchHandle(b.timer.get(), timerExpired);
  if (b.token == 0) b.timer.reset();
}

// Without a timer nothing can be gathered, so every event is posted at once and is a burst of
// its own.
void burstEventArrived() {
  Burst& b = burst();
  if (!b.timer) {
    postNow(b);
    return;
  }
  if (!b.active) {
    b.active = true;
    postNow(b);
    return;
  }
  b.pending = true;
  armTimer(b, std::min(Clock::now() + kQuietWindow, b.lastPost + kLongestWait));
}

}  // namespace fontpulse::platform
