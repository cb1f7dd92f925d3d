// The run loop of the main thread, with its timers and its watched file descriptors, run in the
// default mode only. One thread, one poll(2): callbacks are called one at a time.
#include <CoreFoundation/CoreFoundation.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include "standin.h"

namespace standin {
namespace {

// Seconds between 1 January 1970 and the reference date, 1 January 2001, both GMT.
constexpr double kReferenceDateFromUnixEpoch = 978307200.0;

// The run loop's own clock: it goes on counting while the machine sleeps (and while the process
// is stopped), as the time a timer's firing date is given in does.
double clockSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Timer : Object {
  Timer() : Object(Kind::kTimer) {}
  double deadline = 0;  // on clockSeconds()
  double interval = 0;
  CFRunLoopTimerCallBack callout = nullptr;
  CFRunLoopTimerContext context{};
  bool added = false;
  bool dateSet = false;  // given a firing date since its callout began
  void finish() override {
    if (context.release != nullptr) context.release(context.info);
  }
};

struct FileDescriptor : Object {
  FileDescriptor() : Object(Kind::kFileDescriptor) {}
  int fd = -1;
  bool closeOnInvalidate = false;
  CFFileDescriptorCallBack callout = nullptr;
  CFFileDescriptorContext context{};
  CFOptionFlags enabled = 0;
  void finish() override {
    if (context.release != nullptr) context.release(context.info);
    if (closeOnInvalidate) (void)::close(fd);  // the descriptor is invalid once finished
  }
};

struct Source : Object {
  Source() : Object(Kind::kSource) {}
  FileDescriptor* descriptor = nullptr;  // one reference held
  void finish() override { release(descriptor); }
};

struct RunLoop : Object {
  RunLoop() : Object(Kind::kRunLoop, true) {}
  std::vector<Timer*> timers;    // one reference held to each
  std::vector<Source*> sources;  // likewise
  std::vector<std::pair<int, std::function<void()>>> ownWatches;
  bool stopAsked = false;
};

RunLoop& mainLoop() {
  static RunLoop* loop = new RunLoop;
  return *loop;
}

String& defaultMode() {
  static String* mode = new String(unitsFromUtf8("kCFRunLoopDefaultMode"), true);
  return *mode;
}

RunLoop& loopOf(CFRunLoopRef rl) {
  auto& loop = use<RunLoop>(rl, Kind::kRunLoop);
  if (&loop != &mainLoop()) violated("a run loop of another thread");
  return loop;
}

// A mode other than the default one is never run here: what is added to it is kept, and never
// called.
bool isDefaultMode(CFRunLoopMode mode) { return sameString(mode, kCFRunLoopDefaultMode); }

// A repeating timer is rescheduled from its scheduled firing time, not from when it fired, and a
// delay that passed several firing times gives one call only, unless its callout gave it a firing
// date of its own. One that does not repeat is invalidated once it has fired.
void fireDueTimers(RunLoop& loop) {
  const double now = clockSeconds();
  const std::vector<Timer*> timers = loop.timers;
  for (Timer* timer : timers) {
    if (timer->deadline > now || loop.stopAsked) continue;
    timer->dateSet = false;
    timer->callout(reinterpret_cast<CFRunLoopTimerRef>(static_cast<Object*>(timer)),
                   timer->context.info);
    if (timer->dateSet) continue;
    if (timer->interval > 0) {
      const double after = clockSeconds();
      const double missed = std::floor((after - timer->deadline) / timer->interval);
      timer->deadline += (std::max(missed, 0.0) + 1) * timer->interval;
    } else {
      loop.timers.erase(std::find(loop.timers.begin(), loop.timers.end(), timer));
      release(timer);
    }
  }
}

int pollTimeout(const RunLoop& loop) {
  if (loop.timers.empty()) return -1;
  double earliest = loop.timers.front()->deadline;
  for (const Timer* timer : loop.timers) earliest = std::min(earliest, timer->deadline);
  const double wait = std::max(0.0, earliest - clockSeconds());
  return static_cast<int>(std::min(std::ceil(wait * 1000), static_cast<double>(INT_MAX)));
}

// One wait and what it found. A descriptor's callbacks are one-shot: those that fire are
// disabled before the callout, which enables them again if it wants more.
void runOnce(RunLoop& loop) {
  std::vector<pollfd> watched;
  std::vector<Source*> sources;
  for (Source* source : loop.sources) {
    const short events = static_cast<short>(
        ((source->descriptor->enabled & kCFFileDescriptorReadCallBack) ? POLLIN : 0) |
        ((source->descriptor->enabled & kCFFileDescriptorWriteCallBack) ? POLLOUT : 0));
    if (events == 0) continue;
    watched.push_back({source->descriptor->fd, events, 0});
    sources.push_back(source);
  }
  for (const auto& [fd, readable] : loop.ownWatches) watched.push_back({fd, POLLIN, 0});

  const int ready = ::poll(watched.data(), watched.size(), pollTimeout(loop));
  if (ready < 0 && errno != EINTR) violated("the run loop's wait failed");
  fireDueTimers(loop);
  if (ready <= 0) return;
  for (std::size_t i = 0; i < sources.size() && !loop.stopAsked; ++i) {
    if (watched[i].revents == 0) continue;
    FileDescriptor& descriptor = *sources[i]->descriptor;
    CFOptionFlags fired = 0;
    if (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) fired |= kCFFileDescriptorReadCallBack;
    if (watched[i].revents & (POLLOUT | POLLERR)) fired |= kCFFileDescriptorWriteCallBack;
    fired &= descriptor.enabled;
    descriptor.enabled &= ~fired;
    if (fired != 0) {
      descriptor.callout(reinterpret_cast<CFFileDescriptorRef>(static_cast<Object*>(&descriptor)),
                         fired, descriptor.context.info);
    }
  }
  for (std::size_t i = sources.size(); i < watched.size() && !loop.stopAsked; ++i) {
    if (watched[i].revents != 0) loop.ownWatches[i - sources.size()].second();
  }
}

}  // namespace

void watchReadable(int fd, std::function<void()> readable) {
  mainLoop().ownWatches.emplace_back(fd, std::move(readable));
}

}  // namespace standin

extern "C" {

const CFRunLoopMode kCFRunLoopDefaultMode =
    reinterpret_cast<CFStringRef>(static_cast<standin::Object*>(&standin::defaultMode()));

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 -
         standin::kReferenceDateFromUnixEpoch;
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
  standin::noteOnStandardError("CFRunLoopGetCurrent");
  return reinterpret_cast<CFRunLoopRef>(static_cast<standin::Object*>(&standin::mainLoop()));
}

// Runs until stopped, or until nothing is left in the default mode to wait for.
void CFRunLoopRun(void) {
  standin::RunLoop& loop = standin::mainLoop();
  loop.stopAsked = false;
  while (!loop.stopAsked &&
         !(loop.timers.empty() && loop.sources.empty() && loop.ownWatches.empty())) {
    standin::runOnce(loop);
  }
  loop.stopAsked = false;
}

void CFRunLoopStop(CFRunLoopRef rl) { standin::loopOf(rl).stopAsked = true; }

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode) {
  standin::RunLoop& loop = standin::loopOf(rl);
  auto& t = standin::use<standin::Timer>(timer, standin::Kind::kTimer);
  if (!standin::isDefaultMode(mode) || t.added) return;
  t.added = true;
  standin::retain(timer);
  loop.timers.push_back(&t);
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  standin::RunLoop& loop = standin::loopOf(rl);
  auto& s = standin::use<standin::Source>(source, standin::Kind::kSource);
  if (!standin::isDefaultMode(mode) ||
      std::find(loop.sources.begin(), loop.sources.end(), &s) != loop.sources.end())
    return;
  standin::retain(source);
  loop.sources.push_back(&s);
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags, CFIndex,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
  standin::noteOnStandardError("CFRunLoopTimerCreate");
  if (callout == nullptr) standin::violated("a timer without a callout");
  auto* timer = new standin::Timer;
  timer->deadline = standin::clockSeconds() + (fireDate - CFAbsoluteTimeGetCurrent());
  timer->interval = interval > 0 ? interval : 0;
  timer->callout = callout;
  if (context != nullptr) {
    if (context->version != 0) standin::violated("a timer context of another version");
    timer->context = *context;
    if (context->retain != nullptr)
      timer->context.info = const_cast<void*>(context->retain(context->info));
  }
  return reinterpret_cast<CFRunLoopTimerRef>(static_cast<standin::Object*>(timer));
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
  auto& t = standin::use<standin::Timer>(timer, standin::Kind::kTimer);
  t.deadline = standin::clockSeconds() + (fireDate - CFAbsoluteTimeGetCurrent());
  t.dateSet = true;
}

CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef, CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate,
                                           CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context) {
  standin::noteOnStandardError("CFFileDescriptorCreate");
  if (callout == nullptr) standin::violated("a file descriptor without a callout");
  // Unlike a timer's, a file descriptor's context is not documented as optional.
  if (context == nullptr) standin::violated("a file descriptor without a context");
  if (fd < 0) return nullptr;
  auto* descriptor = new standin::FileDescriptor;
  descriptor->fd = fd;
  descriptor->closeOnInvalidate = closeOnInvalidate != 0;
  descriptor->callout = callout;
  if (context->version != 0) standin::violated("a descriptor context of another version");
  descriptor->context = *context;
  if (context->retain != nullptr) descriptor->context.info = context->retain(context->info);
  return reinterpret_cast<CFFileDescriptorRef>(static_cast<standin::Object*>(descriptor));
}

void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
  standin::use<standin::FileDescriptor>(f, standin::Kind::kFileDescriptor).enabled |=
      callBackTypes & (kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack);
}

CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef, CFFileDescriptorRef f,
                                                       CFIndex) {
  auto& descriptor = standin::use<standin::FileDescriptor>(f, standin::Kind::kFileDescriptor);
  auto* source = new standin::Source;
  standin::retain(f);
  source->descriptor = &descriptor;
  return reinterpret_cast<CFRunLoopSourceRef>(static_cast<standin::Object*>(source));
}

}  // extern "C"
