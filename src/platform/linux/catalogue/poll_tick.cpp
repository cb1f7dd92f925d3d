// The platform's repeating timer: the tick's handler compares the family list, so it is called
// once the catalogue is current. The main loop goes on while a load runs, and never waits for one.
#include <memory>

#include "catalogue/font_catalogue.h"
#include "loop/main_loop.h"
#include "platform/platform.h"
#include "platform/policy/tick_observers.h"

namespace fontpulse::platform {

// A tick that comes while the previous one still waits for its load joins it.
bool scheduleRepeatingTimer(std::chrono::duration<double> interval, Handler handler) {
  using namespace std::chrono;
  if (handler == nullptr) return false;
  auto waiting = std::make_shared<bool>(false);
  return startRepeatingTimer(duration_cast<nanoseconds>(interval), [handler, waiting] {
    if (*waiting) return;
    tellTickObservers();
    *waiting = true;
    // The timer keeps `waiting` for the rest of the process; a plain pointer keeps the
    // continuation small enough to need no allocation at each idle tick.
    whenCatalogueCurrent([handler, flag = waiting.get()] {
      *flag = false;
      handler();
    });
  });
}

}  // namespace fontpulse::platform
