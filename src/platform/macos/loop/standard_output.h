// Standard output as the macOS backend sees it: fd 1, whose reader may go away, and whose writes
// may fail for good.
#pragma once

namespace fontpulse::platform {

// When fd 1 is a pipe or a socket, watches it from the main loop for its reader going away, so
// that an idle monitor notices at once; on anything else there is no reader to go. False when the
// watch cannot be set up.
bool watchStandardOutputReader();

// The exit status the monitor ends with: 0 while nothing failed or the reader simply went away,
// 1 once a write failed for another reason (a full disk, an I/O error).
int standardOutputStatus();

}  // namespace fontpulse::platform
