// The process entry: arms both detection paths, announces itself, then lives in the main loop.
#include "events/emit_line.h"
#include "events/event_record.h"
#include "fonts/family_snapshot.h"
#include "monitor/change_detection.h"
#include "platform/platform.h"

// Arguments and standard input are ignored; the only output is standard output.
int main() {
  using namespace fontpulse;
  platform::prepareProcess();

  // Each step is complete before the next begins, so a reader that has seen the start-up line
  // knows that any later change finds both paths armed.
  platform::addRegisteredFontsChangedObserver(fontRegistryChanged);
  storeLastSnapshot(fontFamilySnapshot());
  platform::scheduleRepeatingTimer(kPollInterval, pollFontFamilies);
  emitLine(kStartupRecord);
  platform::runMainLoop();

  // The loop returns only once the reader of standard output has gone.
  releaseLastSnapshot();
  return 0;
}
