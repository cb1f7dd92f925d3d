// The registered-fonts-changed notification of the Linux backend: posted when the font watch sees
// a change to what fontconfig reads, once per burst of changes as the burst coalescing decides.
#include <vector>

#include "catalogue/font_catalogue.h"
#include "platform/platform.h"
#include "watch/burst_coalescing.h"
#include "watch/font_watch.h"

namespace fontpulse::platform {
namespace {

std::vector<Handler>& observers() {
  static std::vector<Handler> registered;
  return registered;
}

// The catalogue forgets what it kept before anyone can ask it again; once every observer has been
// told, the watch set follows the configuration as it is now (a <dir> just added is watched from
// here on).
void postRegisteredFontsChanged() {
  catalogueMayHaveChanged();
  const std::vector<Handler> told = observers();
  for (const Handler observer : told) observer();
  refreshFontWatch();
}

}  // namespace

// The watch starts with the first observer: nothing is watched for nobody.
void addRegisteredFontsChangedObserver(Handler handler) {
  if (handler == nullptr) return;
  observers().push_back(handler);
  if (observers().size() > 1) return;
  startBurstCoalescing(postRegisteredFontsChanged);
  startFontWatch(burstEventArrived);
}

}  // namespace fontpulse::platform
