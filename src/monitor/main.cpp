// The process entry: arms both detection paths, announces itself, then lives in the main loop.
#include "events/emit_line.h"
#include "events/event_record.h"
#include "fonts/family_snapshot.h"
#include "monitor/change_detection.h"
#include "platform/platform.h"

// Arguments and standard input are ignored; the only output is standard output.
int main() {
  using namespace fontpulse;
  // The start-up line promises that both paths are armed: with no standard output to report to,
  // or without a main loop, a way to notice the reader going, a timer, or a catalogue that can be
  // read, the monitor ends at once with a failure status and says nothing.
  if (!platform::prepareProcess()) return 1;

  // Each step is complete before the next begins, so a reader that has seen the start-up line
  // knows that any later change finds both paths armed. The timer and the watch hold their
  // descriptors before the baseline is read, so a baseline that could be read leaves enough for
  // every later read. A baseline that could not even be read (too few descriptors or processes)
  // would make the start-up line a lie: the monitor ends with a failure status instead.
  if (!platform::scheduleRepeatingTimer(kPollInterval, pollFontFamilies)) return 1;
  platform::addRegisteredFontsChangedObserver(fontRegistryChanged);
  storeLastSnapshot(fontFamilySnapshot());
  if (!platform::catalogueCanBeRead()) {
    releaseLastSnapshot();
    return 1;
  }
  emitLine(kStartupRecord);
  const int status = platform::runMainLoop();

  // The loop returns only once nothing is left to report to.
  releaseLastSnapshot();
  return status;
}
