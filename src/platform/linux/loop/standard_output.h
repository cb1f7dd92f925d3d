// Standard output as the Linux backend sees it: a descriptor whose reader may go away, and whose
// writes may fail for good.
#pragma once

namespace fontpulse::platform {

// When standard output is a pipe, a socket or a terminal, has the main loop stop as soon as its
// reader hangs up, so that a monitor whose reader died does not linger until the next change. A
// regular file or a null device never hangs up and is left alone. False when standard output is
// not open.
bool watchStandardOutputHangup();

// Its reader has gone: nothing more is written and the main loop stops.
void standardOutputHungUp();

// The exit status the monitor ends with: 0 while nothing failed or the reader simply went away,
// 1 once a write failed for another reason (a full disk, an I/O error).
int standardOutputStatus();

}  // namespace fontpulse::platform
