// Putting the process in the state the monitor relies on before anything else runs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "loop/standard_output.h"
#include "platform/platform.h"
#include "platform/posix/eintr.h"

namespace fontpulse::platform {

// CoreText prints notes on standard error, so it is pointed at the null device before the first
// call into any framework. A closed fd 0 or 1 is filled too, so that no descriptor opened later
// takes its number and receives the monitor's lines. Without the null device, standard error
// cannot be silenced.
bool prepareProcess() {
  const int null = retryOnEintr([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); });
  if (null < 0) return false;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::dup2(null, fd) < 0) return false;
  }
  if (null != STDERR_FILENO && ::dup2(null, STDERR_FILENO) < 0) return false;
  // When open() itself filled a closed standard descriptor, that descriptor stays; any other copy
  // was only opened, and closing it loses nothing.
  if (null > STDERR_FILENO) (void)::close(null);
  // A reader that went away must show as a failed write (EPIPE), not as a killed process.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return false;
  return watchStandardOutputReader();
}

}  // namespace fontpulse::platform
