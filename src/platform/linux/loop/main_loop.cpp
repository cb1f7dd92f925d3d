// The main loop on epoll: one instance, handlers called one at a time on the calling thread.
// Repeating timers are the wait's own timeout: an idle tick costs one wake and no descriptor.
#include "loop/main_loop.h"

#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loop/standard_output.h"
#include "platform/platform.h"
#include "system/time_values.h"
#include "platform/policy/backend_supplies.h"
#include "system/unique_fd.h"

namespace fontpulse::platform {
namespace {

struct Watched {
  int fd;
  std::function<void(std::uint32_t)> ready;
};

using Clock = std::chrono::steady_clock;

// A repeating timer may come up to this share of its period late: the kernel then wakes the loop
// for it together with the other wakeups due within that span, instead of for it alone. Only
// the wait's own timeout takes this slack; the timerfds of bursts and loads take none.
constexpr int kPeriodsPerSlack = 25;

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
  std::chrono::nanoseconds slack{0};
  // The kernel has no wait with a timeout in nanoseconds: the timeout is then rounded up to
  // whole milliseconds.
  bool waitsInMilliseconds = false;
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
  const std::chrono::nanoseconds slack = period / kPeriodsPerSlack;
  if (l.slack == std::chrono::nanoseconds::zero() || slack < l.slack) {
    l.slack = slack;
    // Fails only for a slack beyond what the kernel takes; the timer then keeps its own time.
    (void)::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack.count()), 0, 0, 0);
  }
  return true;
}

namespace {

// How long until the first timer is due, none when there is no timer.
std::optional<Clock::duration> untilFirstTimer(const Loop& l) {
  if (l.timers.empty()) return std::nullopt;
  Clock::time_point first = l.timers.front().due;
  for (const Timer& timer : l.timers) first = std::min(first, timer.due);
  return std::max(first - steadyNow(), Clock::duration::zero());
}

// Waits for events until the first timer is due, to the nanosecond where the kernel can, so that
// a timer comes no later than its slack after it is due; else in milliseconds rounded up, so that
// the wait never ends before it. epoll_pwait2 is called by its number: the C library's wrapper is
// newer than the oldest one the binary runs on.
int waitForEvents(Loop& l, epoll_event* events, int size) {
  const std::optional<Clock::duration> left = untilFirstTimer(l);
  if (!l.waitsInMilliseconds) {
    timespec timeout{};
    if (left) timeout = timespecOf(*left);
    const long count = ::syscall(SYS_epoll_pwait2, l.epoll.get(), events, size,
                                 left ? &timeout : nullptr, nullptr, 0);
    if (count >= 0 || errno != ENOSYS) return static_cast<int>(count);
    l.waitsInMilliseconds = true;
  }
  int milliseconds = -1;
  if (left) {
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
    milliseconds = rounded < INT_MAX ? static_cast<int>(rounded) : INT_MAX;
  }
  return ::epoll_wait(l.epoll.get(), events, size, milliseconds);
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
    const int count = waitForEvents(l, events, 16);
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
