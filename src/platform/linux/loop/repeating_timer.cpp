// The repeating timer on a CLOCK_MONOTONIC timerfd.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "catalogue/font_catalogue.h"
#include "loop/main_loop.h"
#include "platform/platform.h"
#include "system/eintr.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {
namespace {

std::vector<std::function<void()>>& tickObservers() {
  static std::vector<std::function<void()>> observers;
  return observers;
}

}  // namespace

void addTickObserver(std::function<void()> observer) {
  tickObservers().push_back(std::move(observer));
}

// The main loop holds the timerfd for the rest of the process: nothing ever stops the timer. The
// tick's handler compares the family list, so it is called once the catalogue is current: the main
// loop goes on while a load runs, and never waits for one. A tick that comes while the previous
// one still waits for its load joins it.
bool scheduleRepeatingTimer(std::chrono::duration<double> interval, Handler handler) {
  using namespace std::chrono;
  const auto period = duration_cast<nanoseconds>(interval);
  if (period <= nanoseconds::zero() || handler == nullptr) return false;

  auto timer =
      std::make_shared<UniqueFd>(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!*timer) return false;
  itimerspec expiry{};
  expiry.it_interval.tv_sec = static_cast<time_t>(period.count() / 1'000'000'000);
  expiry.it_interval.tv_nsec = static_cast<long>(period.count() % 1'000'000'000);
  expiry.it_value = expiry.it_interval;
  if (::timerfd_settime(timer->get(), 0, &expiry, nullptr) != 0) return false;

  // Reading the expiry count resets it: however many intervals passed (a suspended machine), the
  // handler runs once.
  auto waiting = std::make_shared<bool>(false);
  return watchDescriptor(timer->get(), EPOLLIN, [timer, handler, waiting](std::uint32_t) {
           std::uint64_t expiries = 0;
           if (retryOnEintr([&] { return ::read(timer->get(), &expiries, sizeof expiries); }) <=
                   0 ||
               *waiting)
             return;
           for (const auto& observer : tickObservers()) observer();
           *waiting = true;
           whenCatalogueCurrent([handler, waiting] {
             *waiting = false;
             handler();
           });
         }) != 0;
}

}  // namespace fontpulse::platform
