// What only real Windows can decide, in the Windows build of the unit tests: fontpulse.exe, found
// beside this program or one folder up (as in build/windows/), reads the system font collection
// with its updates, so that a font installed for the user after it started shows in the poll's
// list. Wine builds the collection anew at every call, asked for updates or not, so under Wine
// this test skips itself. The font is Arial renamed to a family of its own, installed as
// installers do for one user: the file in the per-user font folder, its value under HKCU's Fonts
// key, and a WM_FONTCHANGE broadcast.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/renamed_font.h"

namespace fontpulse::testing {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTick{5'000};
// A font's push lines all come within this of its install.
constexpr milliseconds kPushWindow{2'500};
const wchar_t* const kFontsKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

fs::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  fs::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

std::optional<fs::path> monitorBinary() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return std::nullopt;
  const fs::path folder = fs::path(self).parent_path();
  for (const fs::path& candidate :
       {folder / "fontpulse.exe", folder.parent_path() / "fontpulse.exe"})
    if (fs::exists(candidate)) return candidate;
  return std::nullopt;
}

// fontpulse.exe with its standard output on a pipe that this side reads; terminated when this
// goes.
struct Monitor {
  explicit Monitor(const fs::path& binary) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&out, &write, &inherit, 0)) return;
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = write;
    startup.hStdError = null;
    std::wstring command = L"\"" + binary.wstring() + L"\"";
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &started)) {
      process = started.hProcess;
      CloseHandle(started.hThread);
    }
    CloseHandle(write);
    CloseHandle(null);
  }
  ~Monitor() {
    if (process != nullptr) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5'000);
      CloseHandle(process);
    }
    if (out != nullptr) CloseHandle(out);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The next whole line, or nothing if none came within `timeout`.
  std::optional<std::string> readLine(milliseconds timeout) {
    for (const auto until = Clock::now() + timeout;;) {
      const std::size_t end = pending.find('\n');
      if (end != std::string::npos) {
        std::string line = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        return line;
      }
      DWORD available = 0;
      if (!PeekNamedPipe(out, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
      if (available > 0) {
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(out, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        pending.append(buffer, got);
        continue;
      }
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  HANDLE process = nullptr;
  HANDLE out = nullptr;
  std::string pending;
};

// A font installed for this user alone, and removed again when this goes.
struct UserFont {
  UserFont(const fs::path& source, const std::string& from, const std::string& to)
      : file(knownFolder(FOLDERID_LocalAppData) / "Microsoft" / "Windows" / "Fonts" /
             (to + ".ttf")),
        value(std::wstring(to.begin(), to.end()) + L" (TrueType)") {
    fs::create_directories(file.parent_path());
    writeRenamedFont(source, from, to, file);
    const std::wstring data = file.wstring();
    RegSetKeyValueW(HKEY_CURRENT_USER, kFontsKey, value.c_str(), REG_SZ, data.c_str(),
                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 1'000, nullptr);
  }
  ~UserFont() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kFontsKey, value.c_str());
    std::error_code ignored;
    fs::remove(file, ignored);
    SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 1'000, nullptr);
  }
  UserFont(const UserFont&) = delete;
  UserFont& operator=(const UserFont&) = delete;

  fs::path file;
  std::wstring value;
};

TEST(RealWindowsTest, AFontInstalledForTheUserIsPolled) {
  if (underWine()) {
    GTEST_SKIP() << "under Wine, DirectWrite lists the fonts installed since the monitor started "
                    "whether or not it asks for updates: only real Windows can decide this case "
                    "(docs/platforms.md)";
  }
  const std::optional<fs::path> binary = monitorBinary();
  ASSERT_TRUE(binary.has_value()) << "no fontpulse.exe beside this program or one folder up";
  const fs::path arial = knownFolder(FOLDERID_Fonts) / "arial.ttf";
  if (!fs::exists(arial)) GTEST_SKIP() << "no " << arial.string() << " to rename";

  Monitor monitor(*binary);
  ASSERT_NE(monitor.process, nullptr) << "fontpulse.exe did not start";
  const auto ready = monitor.readLine(milliseconds(30'000));
  ASSERT_TRUE(ready.has_value()) << "no start-up line";
  ASSERT_EQ(*ready, "{\"type\":\"ready\"}\n");
  // The ticks come every 5 s from the start-up line on. The font comes half a second after the
  // first, so that its push lines (within a second or so) and the next tick's line (4.5 s later)
  // fall apart.
  std::this_thread::sleep_for(kTick + milliseconds(500));

  // "Arial" and its PostScript name "ArialMT" become a family of this run's own.
  const std::string family = "Fp" + std::to_string(GetCurrentProcessId() % 900 + 100);
  const auto installedAt = Clock::now();
  const UserFont font(arial, "Arial", family);
  bool pushed = false;
  bool polled = false;
  for (const auto until = installedAt + kTick + milliseconds(3'000); Clock::now() < until;) {
    if (!monitor.readLine(std::chrono::duration_cast<milliseconds>(until - Clock::now()))) break;
    (Clock::now() - installedAt < kPushWindow ? pushed : polled) = true;
  }
  EXPECT_TRUE(pushed) << "the font installed for the user went unpushed";
  EXPECT_TRUE(polled) << "the next tick's list did not show " << family
                      << ": the system collection was read without its updates";
}

}  // namespace
}  // namespace fontpulse::testing
