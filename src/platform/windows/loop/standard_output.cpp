// Writing lines to the standard output handle, and noticing when their reader has gone. The
// writes are made by a thread of their own: a reader that stops reading holds up that thread
// alone, and the main loop, which also answers the window's messages, never waits for it.
#include "loop/standard_output.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "loop/main_loop.h"
#include "platform/platform.h"
#include "platform/policy/tick_observers.h"
#include "system/unique_handle.h"

namespace fontpulse::platform {
namespace {

// The local end of a named pipe, as NtQueryInformationFile gives it for FilePipeLocalInformation
// (anonymous pipes are named pipes too). Only the connection state is read.
struct PipeLocalInformation {
  ULONG namedPipeType;
  ULONG namedPipeConfiguration;
  ULONG maximumInstances;
  ULONG currentInstances;
  ULONG inboundQuota;
  ULONG readDataAvailable;
  ULONG outboundQuota;
  ULONG writeQuotaAvailable;
  ULONG namedPipeState;
  ULONG namedPipeEnd;
};
constexpr auto kFilePipeLocalInformation = static_cast<FILE_INFORMATION_CLASS>(24);
constexpr ULONG kPipeDisconnected = 1;
constexpr ULONG kPipeClosing = 4;

using QueryInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                              FILE_INFORMATION_CLASS);

// What the writer thread and the main loop share. The main loop only queues and asks; the writer
// thread alone touches the handle once it runs.
struct Output {
  HANDLE handle = nullptr;
  QueryInformationFile queryInformation = nullptr;
  UniqueHandle work;   // set when a line is queued or a probe asked for
  UniqueHandle ended;  // set, for good, once nothing more can be written
  std::mutex lock;
  std::deque<std::string> queued;  // oldest first
  bool probeWanted = false;
  // Set by the writer thread before it sets `ended`.
  std::atomic<bool> readerGone = false;
  std::atomic<bool> writeFailed = false;
};

// Never destroyed: the writer thread may still wait on it, or be held in a write, while the
// process ends.
Output& output() {
  static Output* const instance = new Output;
  return *instance;
}

// A handle value inherited from a console that this process does not share is no handle at all:
// its type cannot even be asked.
bool usable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

// The errors of a write to a pipe whose reader has closed its end: 109 on an anonymous pipe, 232
// on a pipe that is being closed, 233 on one with no reader connected.
bool meansReaderGone(DWORD error) {
  return error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_BROKEN_PIPE;
}

// The handle is synchronous, so a full pipe holds this thread until the reader reads. A pipe takes
// a line whole in one WriteFile; the loop only finishes what another kind of handle took in part.
bool writeWhole(Output& o, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(o.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      (meansReaderGone(::GetLastError()) ? o.readerGone : o.writeFailed) = true;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// Whether the other end of a pipe has closed, from the pipe's own connection state, without
// writing: a handle that is no pipe, or whose state cannot be had, still has its reader.
bool readerHasGone(const Output& o) {
  if (o.queryInformation == nullptr || ::GetFileType(o.handle) != FILE_TYPE_PIPE) return false;
  IO_STATUS_BLOCK status{};
  PipeLocalInformation pipe{};
  if (o.queryInformation(o.handle, &status, &pipe, sizeof pipe, kFilePipeLocalInformation) < 0)
    return false;
  return pipe.namedPipeState == kPipeClosing || pipe.namedPipeState == kPipeDisconnected;
}

// Writes what is queued, in order, and probes when asked, until a write fails or the reader is
// found gone; then it tells the main loop and ends.
void writeLines(Output& o) {
  for (;;) {
    (void)::WaitForSingleObject(o.work.get(), INFINITE);  // an event of its own: only ever wakes
    std::deque<std::string> lines;
    bool probe = false;
    {
      const std::lock_guard<std::mutex> held(o.lock);
      lines.swap(o.queued);
      probe = std::exchange(o.probeWanted, false);
    }
    for (const std::string& line : lines) {
      if (!writeWhole(o, line)) {
        (void)::SetEvent(o.ended.get());  // an event of its own: cannot fail
        return;
      }
    }
    if (probe && readerHasGone(o)) {
      o.readerGone = true;
      (void)::SetEvent(o.ended.get());
      return;
    }
  }
}

void writerEnded() { stopMainLoop(); }

}  // namespace

// Run from a console, the lines go to that console. Spawned without a standard output (nobody can
// read the lines), they go to the null device, as on a machine where the monitor's output is
// closed.
bool prepareStandardOutput() {
  Output& o = output();
  o.handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!usable(o.handle)) {
    o.handle = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (!usable(o.handle) || !::SetStdHandle(STD_OUTPUT_HANDLE, o.handle)) return false;
  }
  if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    // Through void(*)(), the one function type that any other may be cast from and back to.
    o.queryInformation = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "NtQueryInformationFile")));
  }
  o.work.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  o.ended.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!o.work || !o.ended || watchHandle(o.ended.get(), writerEnded) == 0) return false;
  try {
    // Detached: it may be held in a write when the process ends, which ends it too.
    std::thread([&o] { writeLines(o); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  addTickObserver(probeStandardOutput);
  return true;
}

int standardOutputStatus() { return output().writeFailed ? 1 : 0; }

// Queued for the writer thread, which writes each line whole and in order. Once the writer has
// ended nothing more is queued: the main loop is stopping.
void writeStandardOutput(std::string_view bytes) {
  Output& o = output();
  if (::WaitForSingleObject(o.ended.get(), 0) == WAIT_OBJECT_0) return;
  {
    const std::lock_guard<std::mutex> held(o.lock);
    o.queued.emplace_back(bytes);
  }
  (void)::SetEvent(o.work.get());  // an event of its own: cannot fail
}

// At each tick: the writer looks at the pipe's state once it has written what is queued.
void probeStandardOutput() {
  Output& o = output();
  {
    const std::lock_guard<std::mutex> held(o.lock);
    o.probeWanted = true;
  }
  (void)::SetEvent(o.work.get());
}

}  // namespace fontpulse::platform
