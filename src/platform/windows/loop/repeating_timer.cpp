// The repeating timer on a periodic waitable timer.
#include <windows.h>

#include <chrono>
#include <memory>

#include "loop/main_loop.h"
#include "platform/platform.h"
#include "platform/policy/tick_observers.h"
#include "system/unique_handle.h"

namespace fontpulse::platform {

// The main loop holds the timer for the rest of the process: nothing ever stops it. It is an
// auto-reset timer, so the wait that sees it signalled also clears it, and expiries missed while
// the machine slept signal it once. The period of a waitable timer is in whole milliseconds.
bool scheduleRepeatingTimer(std::chrono::duration<double> interval, Handler handler) {
  using namespace std::chrono;
  const auto period = duration_cast<milliseconds>(interval);
  if (period <= milliseconds::zero() || handler == nullptr) return false;

  auto timer = std::make_shared<UniqueHandle>(::CreateWaitableTimerW(nullptr, FALSE, nullptr));
  if (!*timer) return false;
  LARGE_INTEGER due{};
  due.QuadPart = -duration_cast<duration<long long, std::ratio<1, 10'000'000>>>(period).count();
  if (!::SetWaitableTimer(timer->get(), &due, static_cast<LONG>(period.count()), nullptr, nullptr,
                          FALSE))
    return false;
  return watchHandle(timer->get(), [timer, handler] {
           tellTickObservers();
           handler();
         }) != 0;
}

}  // namespace fontpulse::platform
