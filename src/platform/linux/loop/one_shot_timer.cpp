// The one-shot timers of the shared policy, each a CLOCK_MONOTONIC timerfd set to absolute
// deadlines and watched by the main loop.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "loop/main_loop.h"
#include "platform/policy/backend_supplies.h"
#include "platform/posix/eintr.h"
#include "system/time_values.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {

struct OneShotTimer {
  UniqueFd fd;
  std::function<void()> expired;
  // The deadline it was last set to; none once disarmed, or once its expiry is handled.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

namespace {

// Reads away the expiry that the descriptor holds; false when it holds none.
bool readExpiry(const OneShotTimer& timer) {
  std::uint64_t expiries = 0;
  return retryOnEintr([&] { return ::read(timer.fd.get(), &expiries, sizeof expiries); }) > 0;
}

// Setting the timer clears the expiry that the descriptor holds, so a handler that sets it again
// (a burst's next window) leaves nothing to read. An expiry that the loop gathered before the
// deadline moved on, or away, is stale: the descriptor holds nothing then, or, for a deadline
// already handled, only what is left of it.
void timerReadable(OneShotTimer& timer) {
  if (timer.deadline && steadyNow() >= *timer.deadline) {
    timer.deadline.reset();
    timer.expired();
    if (!timer.deadline) (void)readExpiry(timer);
    return;
  }
  if (readExpiry(timer) && timer.deadline) {
    timer.deadline.reset();
    timer.expired();
  }
}

}  // namespace

// The main loop holds the timer for the rest of the process: nothing ever stops watching it.
OneShotTimer* addOneShotTimer(std::function<void()> expired) {
  auto timer = std::make_shared<OneShotTimer>(
      OneShotTimer{.fd = UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
                   .expired = std::move(expired),
                   .deadline = std::nullopt});
  if (!timer->fd) return nullptr;
  const auto readable = [timer](std::uint32_t) { timerReadable(*timer); };
  return watchDescriptor(timer->fd.get(), EPOLLIN, readable) != 0 ? timer.get() : nullptr;
}

bool armOneShotTimer(OneShotTimer* timer, std::chrono::steady_clock::time_point deadline) {
  if (timer == nullptr) return false;
  itimerspec expiry{};
  expiry.it_value = timespecOf(deadline.time_since_epoch());
  const bool set = ::timerfd_settime(timer->fd.get(), TFD_TIMER_ABSTIME, &expiry, nullptr) == 0;
  if (set) {
    timer->deadline = deadline;
  } else {
    timer->deadline.reset();
  }
  return set;
}

void disarmOneShotTimer(OneShotTimer* timer) {
  if (timer == nullptr) return;
  // A zero value disarms, and cannot fail on a timer that exists.
  const itimerspec none{};
  timer->deadline.reset();
  (void)::timerfd_settime(timer->fd.get(), 0, &none, nullptr);
}

}  // namespace fontpulse::platform
