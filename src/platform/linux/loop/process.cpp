// Putting the process in the state the monitor relies on before anything else runs.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "loop/main_loop.h"
#include "loop/standard_output.h"
#include "platform/platform.h"
#include "system/eintr.h"

namespace fontpulse::platform {

bool prepareProcess() {
  // Libraries (fontconfig among them) print warnings on standard error; nothing may ever appear
  // there. A closed fd 0 or 1 is filled too, so that no descriptor opened later takes its number
  // and receives the monitor's lines.
  const int null = retryOnEintr([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); });
  if (null >= 0) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
      if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::dup2(null, fd);
    }
    if (null != STDERR_FILENO) ::dup2(null, STDERR_FILENO);
    // When open() itself filled a closed standard descriptor, that descriptor stays.
    if (null > STDERR_FILENO) ::close(null);
  }
  // A reader that went away must show as a failed write (EPIPE), not as a killed process.
  std::signal(SIGPIPE, SIG_IGN);
  return mainLoopReady() && watchStandardOutputHangup();
}

}  // namespace fontpulse::platform
