// The main loop on epoll: one instance, handlers called one at a time on the calling thread.
#include "loop/main_loop.h"

#include <sys/epoll.h>

#include <unordered_map>
#include <utility>

#include "loop/standard_output.h"
#include "platform/platform.h"
#include "system/eintr.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {
namespace {

struct Watched {
  int fd;
  std::function<void(std::uint32_t)> ready;
};

struct Loop {
  UniqueFd epoll{::epoll_create1(EPOLL_CLOEXEC)};
  // Events carry a token, never the fd, so that an event gathered for a descriptor that a handler
  // has since closed cannot reach whatever reuses its number.
  std::unordered_map<LoopToken, Watched> watched;
  LoopToken nextToken = 1;
  bool stopped = false;
};

Loop& loop() {
  static Loop instance;
  return instance;
}

}  // namespace

LoopToken watchDescriptor(int fd, std::uint32_t events, std::function<void(std::uint32_t)> ready) {
  Loop& l = loop();
  const LoopToken token = l.nextToken++;
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  if (::epoll_ctl(l.epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  l.watched.emplace(token, Watched{fd, std::move(ready)});
  return token;
}

void unwatchDescriptor(LoopToken token) {
  Loop& l = loop();
  const auto found = l.watched.find(token);
  if (found == l.watched.end()) return;
  // Fails only for a descriptor that its owner closed already, which left the set by closing;
  // forgetting the token is what keeps its gathered events from any handler.
  (void)::epoll_ctl(l.epoll.get(), EPOLL_CTL_DEL, found->second.fd, nullptr);
  l.watched.erase(found);
}

void stopMainLoop() { loop().stopped = true; }

bool mainLoopReady() { return static_cast<bool>(loop().epoll); }

int runMainLoop() {
  Loop& l = loop();
  epoll_event events[16];
  while (!l.stopped) {
    const int count = retryOnEintr([&] { return ::epoll_wait(l.epoll.get(), events, 16, -1); });
    if (count < 0) return 1;
    for (int i = 0; i < count && !l.stopped; ++i) {
      const auto found = l.watched.find(events[i].data.u64);
      if (found == l.watched.end()) continue;
      // A copy, so that the handler may unwatch its own descriptor while it runs.
      const auto ready = found->second.ready;
      ready(events[i].events);
    }
  }
  return standardOutputStatus();
}

}  // namespace fontpulse::platform
