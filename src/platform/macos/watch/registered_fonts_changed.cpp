// The registered-fonts-changed notification: CoreText's own, posted on the distributed
// notification centre whenever the set of registered fonts changes, delivered from the run loop.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>

#include <vector>

#include "platform/platform.h"

namespace fontpulse::platform {
namespace {

std::vector<Handler>& observers() {
  static std::vector<Handler> registered;
  return registered;
}

// Every delivered notification is told to every observer once: nothing here merges two.
void registeredFontsChanged(CFNotificationCenterRef, void*, CFNotificationName, const void*,
                            CFDictionaryRef) {
  const std::vector<Handler> told = observers();
  for (const Handler observer : told) observer();
}

}  // namespace

// The centre is registered with once, at the first observer, and never unregistered from: no
// observer object (the callback needs none), any posting object, and delivery never postponed,
// not even while the centre would suspend it.
void addRegisteredFontsChangedObserver(Handler handler) {
  if (handler == nullptr) return;
  observers().push_back(handler);
  if (observers().size() > 1) return;
  CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), nullptr,
                                  registeredFontsChanged,
                                  kCTFontManagerRegisteredFontsChangedNotification, nullptr,
                                  CFNotificationSuspensionBehaviorDeliverImmediately);
}

}  // namespace fontpulse::platform
