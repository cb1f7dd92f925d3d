// A reader on the Windows side of a pipe, as a Windows application that spawns the monitor is:
// it starts MONITOR with its standard output and error on pipes of its own, passes on what the
// monitor writes until the start-up line, stays idle IDLE_MS milliseconds, then closes its end of
// the output pipe and waits for the monitor to end. Its last line says how that went:
//
//   windows_reader MONITOR IDLE_MS
//   ... the monitor's lines ...
//   exit=<status> after_ms=<ms from the close to the end> stderr_bytes=<n>
//
// exit=timeout when the monitor still runs 30 s after the close (it is then terminated).
#include <windows.h>

#include <string>

namespace {

void writeOut(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

[[noreturn]] void fail(const std::string& what) {
  const std::string line =
      "windows_reader: " + what + ": error " + std::to_string(GetLastError()) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  ExitProcess(1);
}

struct PipeEnds {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// A pipe whose write end the monitor inherits.
PipeEnds childOutputPipe() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  PipeEnds ends;
  if (!CreatePipe(&ends.read, &ends.write, &inherit, 0)) fail("CreatePipe");
  if (!SetHandleInformation(ends.read, HANDLE_FLAG_INHERIT, 0)) fail("SetHandleInformation");
  return ends;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    writeOut("usage: windows_reader MONITOR IDLE_MS\n");
    return 2;
  }
  const DWORD idle = static_cast<DWORD>(_wtoi(argv[2]));
  PipeEnds out = childOutputPipe();
  PipeEnds err = childOutputPipe();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) fail("CreateFileW NUL");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
  PROCESS_INFORMATION monitor{};
  if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &monitor)) {
    fail("CreateProcessW");
  }
  CloseHandle(out.write);
  CloseHandle(err.write);
  CloseHandle(input);

  // Up to the end of the first line, which is all the monitor writes while nothing changes.
  std::string received;
  while (received.find('\n') == std::string::npos) {
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(out.read, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    received.append(buffer, got);
  }
  writeOut(received);
  Sleep(idle);

  const ULONGLONG closed = GetTickCount64();
  CloseHandle(out.read);
  const DWORD waited = WaitForSingleObject(monitor.hProcess, 30000);
  const ULONGLONG ended = GetTickCount64();
  std::string status = "timeout";
  if (waited == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(monitor.hProcess, &code);
    status = std::to_string(code);
  } else {
    TerminateProcess(monitor.hProcess, 1);
  }
  DWORD errorBytes = 0;
  PeekNamedPipe(err.read, nullptr, 0, nullptr, &errorBytes, nullptr);
  writeOut("exit=" + status + " after_ms=" + std::to_string(ended - closed) +
           " stderr_bytes=" + std::to_string(errorBytes) + "\n");
  return 0;
}
