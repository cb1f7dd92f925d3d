// The registered-fonts-changed notification of the Windows backend: posted when a Fonts key, a
// font folder or a WM_FONTCHANGE broadcast says that the installed fonts changed, once per burst
// of such signals as the burst coalescing decides.
#include <vector>

#include "catalogue/font_catalogue.h"
#include "platform/platform.h"
#include "watch/burst_coalescing.h"
#include "watch/folder_watch.h"
#include "watch/font_change_window.h"
#include "watch/registry_watch.h"

namespace fontpulse::platform {
namespace {

std::vector<Handler>& observers() {
  static std::vector<Handler> registered;
  return registered;
}

void tellObservers() {
  catalogueMayHaveChanged();
  const std::vector<Handler> told = observers();
  for (const Handler observer : told) observer();
}

}  // namespace

// The watch starts with the first observer: nothing is watched for nobody. An installer touches
// all three (copies the file, sets the value, broadcasts), which the coalescing gathers.
void addRegisteredFontsChangedObserver(Handler handler) {
  if (handler == nullptr) return;
  observers().push_back(handler);
  if (observers().size() > 1) return;
  startBurstCoalescing(tellObservers);
  startRegistryWatch(burstEventArrived);
  startFolderWatch(burstEventArrived);
  startFontChangeWindow(burstEventArrived);
}

}  // namespace fontpulse::platform
