// The registered-fonts-changed notification of the Linux backend.
#include "platform/platform.h"

namespace fontpulse::platform {

void addRegisteredFontsChangedObserver(Handler) {}

}  // namespace fontpulse::platform
