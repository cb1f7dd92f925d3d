// The registered-fonts-changed notification: CoreText's own, posted on the distributed
// notification centre whenever the set of registered fonts changes, delivered from the run loop.
#include "platform/policy/registered_fonts_changed.h"

#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>

#include "platform/policy/backend_supplies.h"

namespace fontpulse::platform {
namespace {

// Every delivered notification is told to the observers at once: each is a change of its own,
// and nothing here merges two.
void registeredFontsChanged(CFNotificationCenterRef, void*, CFNotificationName, const void*,
                            CFDictionaryRef) {
  tellRegisteredFontsChangedObservers();
}

}  // namespace

// Registered once, with the first observer, and never removed: no observer object (the callback
// needs none), any posting object, and delivery never postponed, not even while the centre would
// suspend it.
void startRegisteredFontsWatch() {
  CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), nullptr,
                                  registeredFontsChanged,
                                  kCTFontManagerRegisteredFontsChangedNotification, nullptr,
                                  CFNotificationSuspensionBehaviorDeliverImmediately);
}

}  // namespace fontpulse::platform
