// The backend's own view of the main loop: the main thread's CFRunLoop, in its default mode.
#pragma once

namespace fontpulse::platform {

// Makes runMainLoop return once the handler that is running now has returned, or at once if the
// loop has not started yet.
void stopMainLoop();

}  // namespace fontpulse::platform
