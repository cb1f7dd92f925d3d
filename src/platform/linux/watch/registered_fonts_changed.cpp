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

void tellObservers() {
  const std::vector<Handler> told = observers();
  for (const Handler observer : told) observer();
}

// The catalogue decides whether the post waits for a load (a stale cache to mend) and when the
// burst's load comes; the watch only says what happened.
void postRegisteredFontsChanged(bool first) { registeredFontsMayHaveChanged(first, tellObservers); }

void burstOver(const BurstEnd& end) {
  burstEnded(end.lastEvent, end.reshaped ? BurstLoad::kAtOnce : BurstLoad::kOnceSettled);
}

}  // namespace

// The watch starts with the first observer: nothing is watched for nobody.
void addRegisteredFontsChangedObserver(Handler handler) {
  if (handler == nullptr) return;
  observers().push_back(handler);
  if (observers().size() > 1) return;
  startBurstCoalescing(postRegisteredFontsChanged, burstOver, holdFontEvents, readHeldFontEvents);
  startFontWatch(burstEventArrived);
}

}  // namespace fontpulse::platform
