// The registered-fonts-changed notification of the Windows backend: posted when a Fonts key, a
// font folder or a WM_FONTCHANGE broadcast says that the installed fonts changed, once per burst
// of such signals as the burst rule decides.
#include "platform/policy/registered_fonts_changed.h"

#include "catalogue/font_catalogue.h"
#include "platform/policy/backend_supplies.h"
#include "platform/policy/burst_rule.h"
#include "watch/folder_watch.h"
#include "watch/font_change_window.h"
#include "watch/registry_watch.h"

namespace fontpulse::platform {
namespace {

// Every post of a burst tells the observers alike.
void postRegisteredFontsChanged(BurstPost) {
  catalogueMayHaveChanged();
  tellRegisteredFontsChangedObservers();
}

}  // namespace

// An installer touches all three (copies the file, sets the value, broadcasts), which the burst
// rule gathers.
void startRegisteredFontsWatch() {
  startBurstRule({.post = postRegisteredFontsChanged});
  startRegistryWatch(burstEventArrived);
  startFolderWatch(burstEventArrived);
  startFontChangeWindow(burstEventArrived);
}

}  // namespace fontpulse::platform
