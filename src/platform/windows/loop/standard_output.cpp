// Writing lines to the standard output handle, and noticing when their reader has gone.
#include "loop/standard_output.h"

#include <windows.h>

#include <string_view>

#include "loop/main_loop.h"
#include "platform/platform.h"
#include "platform/policy/tick_observers.h"

namespace fontpulse::platform {
namespace {

HANDLE output = nullptr;
bool readerGone = false;
bool writeFailed = false;

// A handle value inherited from a console that this process does not share is no handle at all:
// its type cannot even be asked.
bool usable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

// The errors of a write to a pipe whose reader has closed its end: 232 on a pipe that is being
// closed, 233 on one with no reader connected, 109 on one that has ended.
bool meansReaderGone(DWORD error) {
  return error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_BROKEN_PIPE;
}

void writeFailedWith(DWORD error) {
  if (meansReaderGone(error)) {
    readerGone = true;
  } else {
    writeFailed = true;
  }
  stopMainLoop();
}

HANDLE openForWriting(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// The executable has no console of its own (a windowed application that spawns it gets no console
// window), so a standard output that the parent did not pass is missing, not a console. Run by
// hand from a console, the lines go to that console; otherwise nobody can read them, and they go
// to the null device, as on a machine where the monitor's output is closed.
bool prepareStandardOutput() {
  addTickObserver(probeStandardOutput);
  output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (usable(output)) return true;
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) output = openForWriting(L"CONOUT$");
  if (!usable(output)) output = openForWriting(L"NUL");
  if (!usable(output)) return false;
  return ::SetStdHandle(STD_OUTPUT_HANDLE, output) != 0;
}

int standardOutputStatus() { return writeFailed ? 1 : 0; }

// The handle is synchronous: a reader that stops reading holds the monitor here, and no line is
// lost or torn. A pipe takes a line whole in one WriteFile; the loop only finishes what another
// kind of handle took in part.
void writeStandardOutput(std::string_view bytes) {
  while (!bytes.empty() && !readerGone && !writeFailed) {
    DWORD written = 0;
    if (!::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      writeFailedWith(::GetLastError());
      return;
    }
    bytes.remove_prefix(written);
  }
}

// A write of no bytes fails once the reader of a Windows pipe has gone, and succeeds on every
// other handle (files, consoles, and pipes whose reader is still there). Any other failure is left
// for the next real write to judge, which loses a line if it fails.
void probeStandardOutput() {
  if (readerGone || writeFailed) return;
  DWORD written = 0;
  if (::WriteFile(output, "", 0, &written, nullptr)) return;
  const DWORD error = ::GetLastError();
  if (meansReaderGone(error)) writeFailedWith(error);
}

}  // namespace fontpulse::platform
