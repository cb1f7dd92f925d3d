// The tick observers, in the order they were added.
#include "platform/policy/tick_observers.h"

#include <utility>
#include <vector>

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

void tellTickObservers() {
  for (const auto& observer : tickObservers()) observer();
}

}  // namespace fontpulse::platform
