// Writing lines to fd 1, and noticing when their reader has gone.
#include "loop/standard_output.h"

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "loop/main_loop.h"
#include "platform/platform.h"
#include "platform/posix/eintr.h"
#include "platform/posix/whole_write.h"

namespace fontpulse::platform {
namespace {

bool readerGone = false;
bool writeFailed = false;

// The queue that reports fd 1's reader going, watched from the run loop. Both are held for the
// rest of the process; the CFFileDescriptor closes the queue if it is ever invalidated.
struct ReaderWatch {
  int queue = -1;
  CFFileDescriptorRef descriptor = nullptr;
};

ReaderWatch watch;

void readerWent() {
  readerGone = true;
  stopMainLoop();
}

// The queue is readable: collect what it reports without waiting. EVFILT_WRITE with EV_CLEAR
// reports room to write each time it changes, which says nothing, and EV_EOF once the reader has
// disconnected. A callback is one-shot, so the watch is enabled again for the next report.
void readerWatchFired(CFFileDescriptorRef descriptor, CFOptionFlags, void*) {
  struct kevent events[4];
  const timespec noWait{0, 0};
  const int count =
      retryOnEintr([&] { return kevent(watch.queue, nullptr, 0, events, 4, &noWait); });
  for (int i = 0; i < count; ++i) {
    if (events[i].flags & EV_EOF) {
      readerWent();
      return;
    }
  }
  // A queue that cannot be read would report the same again at once, without end: the reader's
  // going is then noticed at the next line instead.
  if (count >= 0) CFFileDescriptorEnableCallBacks(descriptor, kCFFileDescriptorReadCallBack);
}

}  // namespace

// A kqueue descriptor becomes readable when an event it filters for has occurred, which is what a
// CFFileDescriptor watches for from the run loop: fd 1 itself is writable nearly always, and
// watching it directly would wake the loop without end.
bool watchStandardOutputReader() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0) return false;
  if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) return true;

  const int queue = kqueue();
  if (queue < 0) return false;
  struct kevent change;
  EV_SET(&change, STDOUT_FILENO, EVFILT_WRITE, EV_ADD | EV_CLEAR, 0, 0, nullptr);
  if (::fcntl(queue, F_SETFD, FD_CLOEXEC) != 0 ||
      retryOnEintr([&] { return kevent(queue, &change, 1, nullptr, 0, nullptr); }) != 0) {
    (void)::close(queue);  // nothing was written to it
    return false;
  }
  // From here on the CFFileDescriptor owns the queue and closes it if it is ever invalidated. The
  // callback needs no info, but a context is given all the same: unlike a timer's, a file
  // descriptor's is not documented as optional.
  CFFileDescriptorContext context{0, nullptr, nullptr, nullptr, nullptr};
  watch.descriptor =
      CFFileDescriptorCreate(kCFAllocatorDefault, queue, true, readerWatchFired, &context);
  if (watch.descriptor == nullptr) {
    (void)::close(queue);  // nothing was written to it
    return false;
  }
  watch.queue = queue;
  const CFRunLoopSourceRef source =
      CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, watch.descriptor, 0);
  if (source == nullptr) return false;
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  CFFileDescriptorEnableCallBacks(watch.descriptor, kCFFileDescriptorReadCallBack);
  return true;
}

int standardOutputStatus() { return writeFailed ? 1 : 0; }

// fd 1 is blocking: a reader that stops reading holds the monitor here, and no line is lost or
// torn. A write that fails with EPIPE (SIGPIPE is ignored) means nobody will read again; any other
// failure (ENOSPC, EIO) means the lines are being lost, which the exit status must say.
void writeStandardOutput(std::string_view bytes) {
  if (readerGone || writeFailed) return;
  const WholeWrite outcome = writeWhole(STDOUT_FILENO, bytes);
  if (outcome.error == 0) return;
  if (outcome.error != EPIPE) writeFailed = true;
  readerWent();
}

}  // namespace fontpulse::platform
