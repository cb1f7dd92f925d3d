// Putting the process in the state the monitor relies on before anything else runs.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "catalogue/font_catalogue.h"
#include "loop/standard_output.h"
#include "platform/platform.h"

namespace fontpulse::platform {
namespace {

// Standard error, as a handle and as the C runtime's descriptor 2, goes to the null device: no
// library that the process loads can write there. Failing that, nothing can write there either,
// since the handle is then no handle at all.
void silenceStandardError() {
  const HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) {
    (void)::SetStdHandle(STD_ERROR_HANDLE, nullptr);  // nothing is left to fall back on
    return;
  }
  (void)::SetStdHandle(STD_ERROR_HANDLE, null);  // only fails for a bad slot number
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(null), _O_WRONLY);
  // (void): when descriptor 2 cannot be pointed at the null device, the C runtime's standard
  // error stays what the parent gave, which nothing of the monitor writes to.
  if (descriptor >= 0 && descriptor != 2) (void)::_dup2(descriptor, 2);
}

}  // namespace

// No dialog box may ever wait for a user who is not there: a missing drive, a file that cannot be
// opened, a crash all fail the call (or end the process) instead of asking.
bool prepareProcess() {
  (void)::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                       SEM_NOOPENFILEERRORBOX);  // the previous mode is of no interest
  silenceStandardError();
  return prepareStandardOutput() && prepareFontCatalogue();
}

}  // namespace fontpulse::platform
