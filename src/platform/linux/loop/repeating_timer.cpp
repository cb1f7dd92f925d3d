// The loop's repeating timer on a CLOCK_MONOTONIC timerfd.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "loop/main_loop.h"
#include "system/eintr.h"
#include "system/time_values.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {

// The main loop holds the timerfd for the rest of the process: nothing ever stops the timer.
// Reading the expiry count resets it: however many periods passed (a suspended machine), `expired`
// runs once.
bool startRepeatingTimer(std::chrono::nanoseconds period, std::function<void()> expired) {
  if (period <= std::chrono::nanoseconds::zero() || !expired) return false;
  auto timer =
      std::make_shared<UniqueFd>(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!*timer) return false;
  itimerspec expiry{};
  expiry.it_interval = timespecOf(period);
  expiry.it_value = expiry.it_interval;
  if (::timerfd_settime(timer->get(), 0, &expiry, nullptr) != 0) return false;
  return watchDescriptor(
             timer->get(), EPOLLIN, [timer, expired = std::move(expired)](std::uint32_t) {
               std::uint64_t expiries = 0;
               if (retryOnEintr([&] { return ::read(timer->get(), &expiries, sizeof expiries); }) >
                   0)
                 expired();
             }) != 0;
}

}  // namespace fontpulse::platform
