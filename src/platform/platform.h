// Everything the monitor core may ask of the machine. Each backend folder under src/platform/
// implements this whole list; the build links exactly one of them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fontpulse::platform {

// A handler that the main loop calls with no arguments, on the main thread.
using Handler = void (*)();

// Puts the process in the state the monitor relies on before anything else runs: nothing can ever
// reach standard error (it is pointed at a null device), and a write to a reader that has gone away
// fails instead of killing the process. False when the main loop or standard output cannot be set
// up: the monitor could then neither report nor notice that its reader went. A backend whose
// catalogue is a service to open (Windows: DirectWrite) opens it here, and is false without it.
bool prepareProcess();

// From now on, calls `handler` once for every "registered fonts changed" notification that the
// platform posts, from the main loop. Registration cannot be undone. A backend may hold a
// notification back while it brings its catalogue up to date, so that a reader that lists the
// fonts as soon as it is told finds them (Linux: a font completed in place that a stale cache
// would hide), but for a second at most: past that the call comes all the same.
void addRegisteredFontsChangedObserver(Handler handler);

// Calls `handler` from the main loop one `interval` after this call and then once per interval.
// Expiries missed while the machine slept give one call, not one per missed interval. False when
// no timer can be had.
bool scheduleRepeatingTimer(std::chrono::duration<double> interval, Handler handler);

// Runs the main loop on the calling thread: handlers are called one at a time. It returns only
// when nothing is left to report to, with the process's exit status: 0 when the reader of
// standard output has gone away, non-zero when writing to it failed otherwise (a full disk, an
// I/O error) or the loop itself broke.
int runMainLoop();

// The current wall-clock time.
std::chrono::system_clock::time_point currentTime();

// The names of the font families currently available to the user, in no particular order, one
// entry per family name of every font. When the catalogue cannot be read now, the last list that
// could be; null when none ever could. A list never changes once given, and while the catalogue
// lists the same names each call gives the very same list again, so that a caller that kept it
// knows at once, without reading it, that nothing changed.
std::shared_ptr<const std::vector<std::string>> availableFontFamilyNames();

// Whether the catalogue could be read at the last attempt: false when reading it could not even
// start (too few descriptors, processes or memory to run a load) or had to be given up (it stopped
// making progress: a file system that no longer answers), true when it was read, even if what it
// found was a broken configuration. While it is false, the next tick tries again.
bool catalogueCanBeRead();

// Writes all of `bytes` to standard output with one write, unbuffered, in the order of the calls:
// before returning, or, where the loop must go on answering others while a reader stops reading
// (the window of the Windows backend), on a writer thread of the backend's own. Once the reader
// has gone away it writes nothing more and the main loop returns.
void writeStandardOutput(std::string_view bytes);

}  // namespace fontpulse::platform
