// The main loop: the main thread's CFRunLoop, run in its default mode, which calls the timer's,
// the notification centre's and standard output's callbacks one at a time.
#include "loop/main_loop.h"

#include <CoreFoundation/CoreFoundation.h>

#include "loop/standard_output.h"
#include "platform/platform.h"

namespace fontpulse::platform {
namespace {

bool stopped = false;

}  // namespace

// CFRunLoopStop ends the run that is under way; a stop asked for before the loop ran (the
// start-up line could not be written) is kept here instead, so that the loop never starts.
void stopMainLoop() {
  stopped = true;
  CFRunLoopStop(CFRunLoopGetCurrent());
}

// CFRunLoopRun returns once the loop is stopped, or once nothing is left in its default mode,
// which with the repeating timer attached does not happen.
int runMainLoop() {
  if (!stopped) CFRunLoopRun();
  return standardOutputStatus();
}

}  // namespace fontpulse::platform
