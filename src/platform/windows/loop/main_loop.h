// The backend's own view of the main loop: the pieces of the Windows backend attach waitable
// handles to it, and the hidden window's messages are dispatched by it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace fontpulse::platform {

using LoopToken = std::uint64_t;

// Calls `signalled` from the main loop each time `handle` is signalled. The caller keeps `handle`
// open until it calls unwatchHandle. Returns 0 when no more handles can be waited on.
LoopToken watchHandle(HANDLE handle, std::function<void()> signalled);

// Stops calling the callback of `token`.
void unwatchHandle(LoopToken token);

// Makes runMainLoop return once the handler that is running now has returned.
void stopMainLoop();

}  // namespace fontpulse::platform
