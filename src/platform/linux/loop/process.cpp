// Putting the process in the state the monitor relies on before anything else runs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "loop/main_loop.h"
#include "loop/standard_output.h"
#include "platform/platform.h"
#include "platform/posix/eintr.h"

namespace fontpulse::platform {

bool prepareProcess() {
  // A closed fd 1 leaves nobody to report to: the monitor does not start. It is looked at before
  // anything is opened, which would take its number. Standard output on the null device is the
  // user's choice, and is written to like any other.
  if (::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) return false;
  // Libraries (fontconfig among them) print warnings on standard error; nothing may ever appear
  // there. A closed fd 0 is filled too, so that no descriptor opened later takes its number.
  // Without the null device, standard error cannot be silenced.
  const int null = retryOnEintr([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); });
  if (null < 0) return false;
  if (::fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF && ::dup2(null, STDIN_FILENO) < 0)
    return false;
  if (null != STDERR_FILENO && ::dup2(null, STDERR_FILENO) < 0) return false;
  // When open() itself filled a closed standard descriptor, that descriptor stays; any other copy
  // was only opened, and closing it loses nothing.
  if (null > STDERR_FILENO) (void)::close(null);
  // A reader that went away must show as a failed write (EPIPE), not as a killed process; a file
  // that may grow no further (RLIMIT_FSIZE) as a failed write (EFBIG), which ends the monitor with
  // a failure status and its lines whole.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
    return false;
  return mainLoopReady() && watchStandardOutputHangup();
}

}  // namespace fontpulse::platform
