// Standard output as the Windows backend sees it: a handle whose reader may go away or stop
// reading, and whose writes may fail for good.
#pragma once

namespace fontpulse::platform {

// Makes sure that standard output is a handle that can be written, and keeps it: the parent's
// pipe or the console as they were passed, else the null device. Starts the thread that writes
// the lines, and probes at every tick of the repeating timer. False when none can be had.
bool prepareStandardOutput();

// Checks, without writing a byte, whether the reader is still there; when it has gone, the main
// loop stops. Only the reader of a Windows pipe can be noticed this way, from the pipe's state.
void probeStandardOutput();

// The exit status the monitor ends with: 0 while nothing failed or the reader simply went away,
// 1 once a write failed for another reason (a full disk, an I/O error).
int standardOutputStatus();

}  // namespace fontpulse::platform
