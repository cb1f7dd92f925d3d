// Writing lines to fd 1, and noticing when their reader has gone.
#include "loop/standard_output.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "loop/main_loop.h"
#include "platform/platform.h"
#include "platform/posix/eintr.h"
#include "platform/posix/whole_write.h"

namespace fontpulse::platform {
namespace {

bool readerGone = false;
bool writeFailed = false;
bool canHangUp = false;
bool isTerminal = false;

}  // namespace

void standardOutputHungUp() {
  readerGone = true;
  stopMainLoop();
}

int standardOutputStatus() { return writeFailed ? 1 : 0; }

// Cuts a regular file back to where the line that could not be written whole began, so that its
// readers, who rely on whole lines, never find the start of one. `written` bytes of the line went
// out; on a file opened for appending the offset is past them too. Whatever else fails here, the
// exit status already says that lines were lost.
void cutBackPartialLine(std::size_t written) {
  struct stat status {};
  if (written == 0 || ::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const off_t end = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  const auto part = static_cast<off_t>(written);
  if (end < part) return;
  // A file that cannot be cut (its system refuses) keeps the partial line: nothing more can be
  // done, and the failure status reports the loss.
  (void)retryOnEintr([&] { return ::ftruncate(STDOUT_FILENO, end - part); });
}

// fd 1 is blocking: a reader that stops reading holds the monitor here, and no line is lost or
// torn. A write that fails with EPIPE (SIGPIPE is ignored) means nobody will read again, and so
// does EIO on a terminal, which a terminal gives once it has hung up (its other side closed); any
// other failure (ENOSPC, EFBIG, EIO from a disk) means the lines are being lost, which the exit
// status must say.
void writeStandardOutput(std::string_view bytes) {
  if (readerGone || writeFailed) return;
  const WholeWrite outcome = writeWhole(STDOUT_FILENO, bytes);
  if (outcome.error == 0) return;
  if (outcome.error != EPIPE && !(outcome.error == EIO && isTerminal)) {
    writeFailed = true;
    cutBackPartialLine(outcome.written);
  }
  standardOutputHungUp();
}

OutsideWait waitOutsideLoop(int fd, std::chrono::milliseconds timeout) {
  pollfd watched[2] = {{fd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
  const nfds_t count = canHangUp ? 2 : 1;
  const int ready =
      retryOnEintr([&] { return ::poll(watched, count, static_cast<int>(timeout.count())); });
  if (count == 2 && (watched[1].revents & (POLLHUP | POLLERR))) {
    standardOutputHungUp();
    return OutsideWait::kReaderGone;
  }
  if (ready < 0) return OutsideWait::kFailed;
  return ready > 0 && watched[0].revents != 0 ? OutsideWait::kReady : OutsideWait::kTimedOut;
}

// A terminal hangs up when its other side closes (a pseudo-terminal's master) or its line drops.
// As the controlling terminal, the hang-up also sends SIGHUP, which ends the monitor as it ends
// any program in the session; as any other terminal, the hang-up is the reader going.
bool watchStandardOutputHangup() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0) return false;
  isTerminal = S_ISCHR(status.st_mode) && ::isatty(STDOUT_FILENO) == 1;
  if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode) && !isTerminal) return true;
  canHangUp = true;
  // Asking for no events still reports EPOLLERR (a pipe whose reader closed) and EPOLLHUP (a pipe
  // or a terminal that hung up).
  return watchDescriptor(STDOUT_FILENO, 0, [](std::uint32_t events) {
           if (events & (EPOLLERR | EPOLLHUP)) standardOutputHungUp();
         }) != 0;
}

}  // namespace fontpulse::platform
