// The one-shot timers of the shared policy, each a waitable timer watched by the main loop.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ratio>
#include <utility>

#include "loop/main_loop.h"
#include "platform/policy/backend_supplies.h"
#include "system/unique_handle.h"

namespace fontpulse::platform {

struct OneShotTimer {
  UniqueHandle handle;
  std::function<void()> expired;
  bool armed = false;  // cancelling leaves a timer that is signalled already signalled
};

// The main loop holds the timer for the rest of the process: nothing ever stops watching it. It
// is an auto-reset timer: the wait that sees it signalled also clears it.
OneShotTimer* addOneShotTimer(std::function<void()> expired) {
  auto timer = std::make_shared<OneShotTimer>();
  timer->handle.reset(::CreateWaitableTimerW(nullptr, FALSE, nullptr));
  timer->expired = std::move(expired);
  if (!timer->handle) return nullptr;
  const auto signalled = [timer] {
    if (!timer->armed) return;
    timer->armed = false;
    timer->expired();
  };
  return watchHandle(timer->handle.get(), signalled) != 0 ? timer.get() : nullptr;
}

// Setting the timer again also clears it, so an expiry for a deadline that has since moved is
// never seen. The timer counts in 100-nanosecond steps, from now.
bool armOneShotTimer(OneShotTimer* timer, std::chrono::steady_clock::time_point deadline) {
  if (timer == nullptr) return false;
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;
  const auto wait = std::chrono::ceil<Ticks>(deadline - steadyNow());
  LARGE_INTEGER due{};
  due.QuadPart = -std::max<long long>(wait.count(), 1);  // negative: relative to now
  timer->armed = ::SetWaitableTimer(timer->handle.get(), &due, 0, nullptr, nullptr, FALSE) != 0;
  return timer->armed;
}

void disarmOneShotTimer(OneShotTimer* timer) {
  if (timer == nullptr) return;
  timer->armed = false;
  // Cancelling a timer that exists does not fail; were it left running, its expiry would find
  // it unarmed all the same.
  (void)::CancelWaitableTimer(timer->handle.get());
}

}  // namespace fontpulse::platform
