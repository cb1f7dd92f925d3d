// The backend's own view of the main loop: the pieces of the Linux backend attach descriptors to
// it.
#pragma once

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

// Makes runMainLoop return once the handler that is running now has returned.
void stopMainLoop();

}  // namespace fontpulse::platform
