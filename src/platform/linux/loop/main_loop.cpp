// The main loop on epoll: one instance, handlers called one at a time on the calling thread.
// Repeating timers are the wait's own timeout: an idle tick costs one wake and no descriptor.
#include "loop/main_loop.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loop/standard_output.h"
#include "platform/platform.h"
#include "platform/policy/backend_supplies.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {
namespace {

struct Watched {
  int fd;
  std::function<void(std::uint32_t)> ready;
};

using Clock = std::chrono::steady_clock;

struct Timer {
  Clock::time_point due;
  std::chrono::nanoseconds period;
  std::function<void()> expired;
};

struct Loop {
  UniqueFd epoll{::epoll_create1(EPOLL_CLOEXEC)};
  // Events carry a token, never the fd, so that an event gathered for a descriptor that a handler
  // has since closed cannot reach whatever reuses its number.
  std::unordered_map<LoopToken, Watched> watched;
  LoopToken nextToken = 1;
  // Never removed, so that a timer's handler may start another while it runs.
  std::deque<Timer> timers;
  std::vector<std::function<void()>> endings;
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

bool whenMainLoopEnds(std::function<void()> then) {
  loop().endings.push_back(std::move(then));
  return true;
}

bool mainLoopReady() { return static_cast<bool>(loop().epoll); }

bool startRepeatingTimer(std::chrono::nanoseconds period, std::function<void()> expired) {
  Loop& l = loop();
  if (period <= std::chrono::nanoseconds::zero() || !expired || !l.epoll) return false;
  l.timers.push_back(
      Timer{.due = steadyNow() + period, .period = period, .expired = std::move(expired)});
  return true;
}

namespace {

// Milliseconds until the first timer is due, rounded up so that the wait never ends before it;
// -1 (no timeout) without timers.
int waitTimeout(const Loop& l) {
  if (l.timers.empty()) return -1;
  Clock::time_point first = l.timers.front().due;
  for (const Timer& timer : l.timers) first = std::min(first, timer.due);
  const auto left = first - steadyNow();
  if (left <= Clock::duration::zero()) return 0;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return milliseconds < INT_MAX ? static_cast<int>(milliseconds) : INT_MAX;
}

// However many periods have passed (a suspended machine, a long handler), a due timer runs once,
// and keeps its phase.
void runDueTimers(Loop& l) {
  for (std::size_t i = 0; i < l.timers.size() && !l.stopped; ++i) {
    Timer& timer = l.timers[i];
    const Clock::time_point now = steadyNow();
    if (now < timer.due) continue;
    timer.due += timer.period * ((now - timer.due) / timer.period + 1);
    timer.expired();
  }
}

}  // namespace

int runMainLoop() {
  Loop& l = loop();
  epoll_event events[16];
  bool broke = false;
  while (!l.stopped) {
    const int count = ::epoll_wait(l.epoll.get(), events, 16, waitTimeout(l));
    if (count < 0 && errno != EINTR) {
      broke = true;
      break;
    }
    for (int i = 0; i < count && !l.stopped; ++i) {
      const auto found = l.watched.find(events[i].data.u64);
      if (found == l.watched.end()) continue;
      // A copy, so that the handler may unwatch its own descriptor while it runs.
      const auto ready = found->second.ready;
      ready(events[i].events);
    }
    runDueTimers(l);
  }
  for (auto ending = l.endings.rbegin(); ending != l.endings.rend(); ++ending) (*ending)();
  return broke ? 1 : standardOutputStatus();
}

}  // namespace fontpulse::platform
