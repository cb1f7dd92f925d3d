// The registered-fonts-changed notification's observers: the backend's watch starts with the
// first of them, so that nothing is watched for nobody.
#include "platform/policy/registered_fonts_changed.h"

#include <vector>

#include "platform/platform.h"
#include "platform/policy/backend_supplies.h"

namespace fontpulse::platform {
namespace {

std::vector<Handler>& observers() {
  static std::vector<Handler> registered;
  return registered;
}

}  // namespace

void addRegisteredFontsChangedObserver(Handler handler) {
  if (handler == nullptr) return;
  observers().push_back(handler);
  if (observers().size() > 1) return;
  startRegisteredFontsWatch();
}

void tellRegisteredFontsChangedObservers() {
  const std::vector<Handler> told = observers();
  for (const Handler observer : told) observer();
}

}  // namespace fontpulse::platform
