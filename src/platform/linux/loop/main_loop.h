// The backend's own view of the main loop: the pieces of the Linux backend attach descriptors to
// it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace fontpulse::platform {

using LoopToken = std::uint64_t;

// Calls `ready` with the epoll event bits whenever `fd` is ready for `events` (level-triggered;
// EPOLLERR and EPOLLHUP are always reported). The caller keeps `fd` open until it calls
// unwatchDescriptor. Returns 0 when the descriptor cannot be watched.
LoopToken watchDescriptor(int fd, std::uint32_t events, std::function<void(std::uint32_t)> ready);

// Stops calling the callback of `token`; events already gathered for it are discarded.
void unwatchDescriptor(LoopToken token);

// Whether the loop could be created; without it nothing can be watched.
bool mainLoopReady();

// Calls `expired` from the loop one `period` after this call and then once per period. Expiries
// missed while the machine slept give one call, not one per missed period. False when no timer can
// be had.
bool startRepeatingTimer(std::chrono::nanoseconds period, std::function<void()> expired);

// What waitOutsideLoop found.
enum class OutsideWait { kReady, kTimedOut, kFailed, kReaderGone };

// Waits up to `timeout` for `fd` to be readable, without running the loop, for a caller that cannot
// go on before it. The reader of standard output going away still ends the wait at once, and is
// then handled as the loop handles it: nothing more is written, and the loop stops.
OutsideWait waitOutsideLoop(int fd, std::chrono::milliseconds timeout);

// Calls `then` on the way out of runMainLoop, before it returns: what a part started (a child
// process) is ended there, in the reverse order of these calls, never in static destruction.
// False when it cannot be kept.
bool whenMainLoopEnds(std::function<void()> then);

// Makes runMainLoop return once the handler that is running now has returned.
void stopMainLoop();

}  // namespace fontpulse::platform
