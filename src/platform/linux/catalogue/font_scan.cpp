// Scanning fonts in child processes.
#include "catalogue/font_scan.h"

#include <fontconfig/fontconfig.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/eintr.h"

namespace fontpulse::platform {

void scanInChild(const std::function<void()>& scan) {
  const pid_t child = ::fork();
  if (child == 0) {
    scan();
    ::_exit(0);
  }
  if (child < 0) return;
  int status = 0;
  retryOnEintr([&] { return ::waitpid(child, &status, 0); });
}

void refreshFontCaches() {
  // Destroyed before the child ends, so that a leak checker following children finds nothing.
  scanInChild([] {
    if (FcConfig* config = FcInitLoadConfigAndFonts()) FcConfigDestroy(config);
  });
}

}  // namespace fontpulse::platform
