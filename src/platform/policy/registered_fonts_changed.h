// The observers of the registered-fonts-changed notification, kept once for every backend: the
// list behind addRegisteredFontsChangedObserver (platform.h), and the telling of them.
#pragma once

namespace fontpulse::platform {

// Calls every observer added so far, in the order they were added. An observer added while they
// are told is called from the next notification on.
void tellRegisteredFontsChangedObservers();

}  // namespace fontpulse::platform
