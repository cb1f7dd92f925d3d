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

// The catalogue forgets what it kept before anyone can ask it again, and a load starts that brings
// the watch set up to date (a <dir> just added is watched once it ends). When a font was completed
// in a directory whose cache may hide it, the observers are told once that load has scanned the
// directory again: a reader that lists the fonts at once then finds it.
void postRegisteredFontsChanged() {
  const bool mending = hasStaleFontDirs();
  catalogueMayHaveChanged();
  if (mending) {
    whenCatalogueCurrent(tellObservers);
  } else {
    tellObservers();
  }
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
