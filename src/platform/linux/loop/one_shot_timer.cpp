// The one-shot timers of the shared policy, each a CLOCK_MONOTONIC timerfd set to absolute
// deadlines and watched by the main loop.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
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
};

namespace {

// Setting the timer again clears an expiry that the loop had already gathered, so a read that
// finds nothing means the deadline moved and this expiry is stale.
void timerReadable(OneShotTimer& timer) {
  std::uint64_t expiries = 0;
  if (retryOnEintr([&] { return ::read(timer.fd.get(), &expiries, sizeof expiries); }) <= 0) return;
  timer.expired();
}

}  // namespace

// The main loop holds the timer for the rest of the process: nothing ever stops watching it.
OneShotTimer* addOneShotTimer(std::function<void()> expired) {
  auto timer = std::make_shared<OneShotTimer>(OneShotTimer{
      UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), std::move(expired)});
  if (!timer->fd) return nullptr;
  const auto readable = [timer](std::uint32_t) { timerReadable(*timer); };
  return watchDescriptor(timer->fd.get(), EPOLLIN, readable) != 0 ? timer.get() : nullptr;
}

bool armOneShotTimer(OneShotTimer* timer, std::chrono::steady_clock::time_point deadline) {
  if (timer == nullptr) return false;
  itimerspec expiry{};
  expiry.it_value = timespecOf(deadline.time_since_epoch());
  return ::timerfd_settime(timer->fd.get(), TFD_TIMER_ABSTIME, &expiry, nullptr) == 0;
}

void disarmOneShotTimer(OneShotTimer* timer) {
  if (timer == nullptr) return;
  // A zero value disarms, and cannot fail on a timer that exists.
  const itimerspec none{};
  (void)::timerfd_settime(timer->fd.get(), 0, &none, nullptr);
}

}  // namespace fontpulse::platform
