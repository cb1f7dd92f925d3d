// The registered-fonts-changed notification of the Linux backend: posted when the font watch sees
// a change to what fontconfig reads, once per burst of changes as the burst rule decides.
#include "platform/policy/registered_fonts_changed.h"

#include "catalogue/font_catalogue.h"
#include "platform/policy/backend_supplies.h"
#include "platform/policy/burst_rule.h"
#include "watch/burst_loads.h"
#include "watch/font_watch.h"

namespace fontpulse::platform {
namespace {

// The catalogue decides whether the post waits for a load (a stale cache to mend) and what the
// burst's load does; the watch only says what happened.
void postRegisteredFontsChanged(BurstPost post) {
  registeredFontsMayHaveChanged(post, tellRegisteredFontsChangedObservers);
}

// One load for the whole burst, once it is over, brings the answer and the watch set up to date
// (a <dir> just added is watched once it ends), and lets the tick that waited for it compare; a
// burst that never ends is loaded every longest load delay.
void loadDue() { burstLoadDue(); }

// While a burst lasts its events are read at the expiries of its timer, once per quiet window,
// not with a wake for each; once it is over they wake the loop again.
void burstEnded(BurstEnd end) {
  releaseFontEvents();
  burstLoadWaits(end);
}

}  // namespace

void startRegisteredFontsWatch() {
  startBurstLoads(loadDue);
  startBurstRule({.post = postRegisteredFontsChanged,
                  .gathering = holdFontEvents,
                  .timerExpired = readHeldFontEvents,
                  .ended = burstEnded});
  startFontWatch(fontEventArrived);
}

}  // namespace fontpulse::platform
