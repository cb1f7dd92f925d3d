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

// The catalogue forgets what it kept before anyone can ask it again, and holds its loads until
// the burst ends. A font completed in a directory whose cache may hide it is found once a load has
// scanned the directory again: the first post of a burst, made at once, then starts that load and
// waits for it, so that a reader that lists the fonts as soon as it is told finds it. Later posts
// of a burst do not wait; the load at its end scans what is left.
void postRegisteredFontsChanged(bool first) {
  const bool mending = first && hasStaleFontDirs();
  catalogueMayHaveChanged();
  if (mending) {
    catalogueLoadWanted();
    whenCatalogueCurrent(tellObservers);
  } else {
    tellObservers();
  }
}

// One load for the whole burst, once it is over, brings the answer and the watch set up to date
// (a <dir> just added is watched once it ends), and lets the tick that waited for it compare; a
// burst that never ends is loaded every longest load delay.
void loadDue() { catalogueLoadWanted(); }

}  // namespace

// The watch starts with the first observer: nothing is watched for nobody.
void addRegisteredFontsChangedObserver(Handler handler) {
  if (handler == nullptr) return;
  observers().push_back(handler);
  if (observers().size() > 1) return;
  startBurstCoalescing(postRegisteredFontsChanged, loadDue, holdFontEvents, readHeldFontEvents);
  startFontWatch(burstEventArrived);
}

}  // namespace fontpulse::platform
