// The process entry: arms both detection paths, announces itself, then lives in the main loop.
#include "events/emit_line.h"
#include "events/event_record.h"
#include "fonts/family_snapshot.h"
#include "monitor/change_detection.h"
#include "platform/platform.h"

// Arguments and standard input are ignored; the only output is standard output.
int main() {
  using namespace fontpulse;
  // The start-up line promises that both paths are armed: without a main loop, a way to notice
  // the reader going, or a timer, the monitor ends at once with a failure status and says nothing.
  if (!platform::prepareProcess()) return 1;

  // Each step is complete before the next begins, so a reader that has seen the start-up line
  // knows that any later change finds both paths armed.
  platform::addRegisteredFontsChangedObserver(fontRegistryChanged);
  storeLastSnapshot(fontFamilySnapshot());
  if (!platform::scheduleRepeatingTimer(kPollInterval, pollFontFamilies)) {
    releaseLastSnapshot();
    return 1;
  }
  emitLine(kStartupRecord);
  const int status = platform::runMainLoop();

  // The loop returns only once nothing is left to report to.
  releaseLastSnapshot();
  return status;
}
