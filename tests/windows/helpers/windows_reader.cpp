// A reader on the Windows side of a pipe, as a Windows application that spawns the monitor is:
// it starts MONITOR with its standard output and error on pipes of its own and passes on what the
// monitor writes until the start-up line. Then, as `close`, it stays idle IDLE_MS milliseconds,
// closes its end of the output pipe and waits for the monitor to end; its last line says how that
// went:
//
//   windows_reader close MONITOR IDLE_MS
//   ... the monitor's start-up line ...
//   exit=<status> after_ms=<ms from the close to the end> stderr_bytes=<n>
//
// exit=timeout when the monitor still runs 30 s after the close (it is then terminated).
//
// As `stall`, it stops reading a pipe that holds no more than a line, sends WM_FONTCHANGE to the
// monitor's window COUNT times, 200 ms apart, as an installer that broadcasts with SendMessage
// does, and says how long each took to be answered; then it reads whatever the monitor wrote
// meanwhile, until nothing more comes for 2 s, and passes it on:
//
//   windows_reader stall MONITOR COUNT
//   ... the monitor's start-up line ...
//   answered_ms=<ms>,<ms>,...  (or failed:<error> for a message that was not answered in 3 s)
//   ... the monitor's lines that came meanwhile ...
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

// A pipe whose write end the monitor inherits; `size` 0 for the system's own buffer size.
PipeEnds childOutputPipe(DWORD size = 0) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  PipeEnds ends;
  if (!CreatePipe(&ends.read, &ends.write, &inherit, size)) fail("CreatePipe");
  if (!SetHandleInformation(ends.read, HANDLE_FLAG_INHERIT, 0)) fail("SetHandleInformation");
  return ends;
}

struct Monitor {
  PROCESS_INFORMATION process{};
  HANDLE out = nullptr;  // the read ends of its standard output and error
  HANDLE err = nullptr;
};

Monitor startMonitor(const wchar_t* exe, DWORD outputBuffer) {
  PipeEnds out = childOutputPipe(outputBuffer);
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
  std::wstring commandLine = L"\"" + std::wstring(exe) + L"\"";
  Monitor monitor;
  if (!CreateProcessW(exe, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &monitor.process)) {
    fail("CreateProcessW");
  }
  CloseHandle(out.write);
  CloseHandle(err.write);
  CloseHandle(input);
  monitor.out = out.read;
  monitor.err = err.read;
  return monitor;
}

// Up to the end of the first line, which is all the monitor writes while nothing changes.
std::string firstLine(HANDLE out) {
  std::string received;
  while (received.find('\n') == std::string::npos) {
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(out, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    received.append(buffer, got);
  }
  return received;
}

int closeAfterIdle(const wchar_t* exe, DWORD idle) {
  const Monitor monitor = startMonitor(exe, 0);
  writeOut(firstLine(monitor.out));
  Sleep(idle);

  const ULONGLONG closed = GetTickCount64();
  CloseHandle(monitor.out);
  const DWORD waited = WaitForSingleObject(monitor.process.hProcess, 30000);
  const ULONGLONG ended = GetTickCount64();
  std::string status = "timeout";
  if (waited == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(monitor.process.hProcess, &code);
    status = std::to_string(code);
  } else {
    TerminateProcess(monitor.process.hProcess, 1);
  }
  DWORD errorBytes = 0;
  PeekNamedPipe(monitor.err, nullptr, 0, nullptr, &errorBytes, nullptr);
  writeOut("exit=" + status + " after_ms=" + std::to_string(ended - closed) +
           " stderr_bytes=" + std::to_string(errorBytes) + "\n");
  return 0;
}

struct WindowSearch {
  DWORD process;
  HWND found;
};

// The monitor's own top-level window, the one that a broadcast reaches.
HWND monitorWindow(DWORD process) {
  WindowSearch search{process, nullptr};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<WindowSearch*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s->process) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int stallAndBroadcast(const wchar_t* exe, int count) {
  const Monitor monitor = startMonitor(exe, 1);
  writeOut(firstLine(monitor.out));
  const HWND window = monitorWindow(monitor.process.dwProcessId);
  if (window == nullptr) fail("no window of the monitor");
  std::string answers = "answered_ms=";
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (int i = 0; i < count; ++i) {
    if (i > 0) answers += ",";
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    DWORD_PTR result = 0;
    const LRESULT sent =
        SendMessageTimeoutW(window, WM_FONTCHANGE, 0, 0, SMTO_NORMAL, 3000, &result);
    QueryPerformanceCounter(&after);
    if (sent == 0) {
      answers += "failed:" + std::to_string(GetLastError());
    } else {
      answers += std::to_string((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart);
    }
    Sleep(200);
  }
  writeOut(answers + "\n");
  // Until the monitor has written nothing for 2 s.
  std::string drained;
  for (ULONGLONG quietSince = GetTickCount64(); GetTickCount64() - quietSince < 2000;) {
    DWORD available = 0;
    if (!PeekNamedPipe(monitor.out, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      Sleep(20);
      continue;
    }
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(monitor.out, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    drained.append(buffer, got);
    quietSince = GetTickCount64();
  }
  writeOut(drained);
  TerminateProcess(monitor.process.hProcess, 0);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (argc == 4 && mode == L"close")
    return closeAfterIdle(argv[2], static_cast<DWORD>(_wtoi(argv[3])));
  if (argc == 4 && mode == L"stall") return stallAndBroadcast(argv[2], _wtoi(argv[3]));
  writeOut("usage: windows_reader close MONITOR IDLE_MS, or windows_reader stall MONITOR COUNT\n");
  return 2;
}
