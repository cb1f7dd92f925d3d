// Installs and removes fonts inside a Wine prefix as Windows installers do, for the tests that
// watch the monitor react: a file copied into the system font folder and its value set under
// HKLM's Fonts key, or the per-user equivalents, and the WM_FONTCHANGE broadcast.
//
//   font_installer install SOURCE FAMILY [SOURCE FAMILY ...]   system-wide, all in this process
//   font_installer remove FILE FAMILY [FILE FAMILY ...]        the value, then the file
//   font_installer user-value FAMILY DATA                      a value under HKCU's Fonts key only
//   font_installer forget-user-key                             HKCU's Fonts key deleted, if there
//   font_installer user-file SOURCE                            a file in the per-user font folder
//   font_installer forget-user-folder                          the per-user font folder and its
//                                                              files deleted
//   font_installer broadcast                                   WM_FONTCHANGE to every top-level
//                                                              window
//   font_installer families                                    what a fresh process lists
//
// The first line of its output is "began <microseconds since 1970>", stamped just before the first
// change, so that a test can tell how long the monitor took to answer it. Failures go to standard
// error with exit status 1.
#include <dwrite.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t* const kFontsKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

void writeTo(DWORD stream, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

[[noreturn]] void fail(const std::wstring& what, DWORD error) {
  writeTo(STD_ERROR_HANDLE,
          "font_installer: " + utf8(what) + ": error " + std::to_string(error) + "\n");
  ExitProcess(1);
}

void stampBeginning() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // 100 ns ticks since 1601 to microseconds since 1970.
  const unsigned long long micros = (ticks.QuadPart - 116444736000000000ULL) / 10;
  writeTo(STD_OUTPUT_HANDLE, "began " + std::to_string(micros) + "\n");
}

std::wstring systemFontFolder() {
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) fail(L"GetWindowsDirectoryW", GetLastError());
  return std::wstring(windows) + L"\\Fonts";
}

std::wstring userFontFolder() {
  wchar_t local[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) fail(L"LOCALAPPDATA", GetLastError());
  return std::wstring(local) + L"\\Microsoft\\Windows\\Fonts";
}

std::wstring baseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The name installers give a font's value: its family and the format.
std::wstring valueName(const std::wstring& family) { return family + L" (TrueType)"; }

void setFontValue(HKEY root, const std::wstring& name, const std::wstring& data) {
  HKEY key;
  LONG result =
      RegCreateKeyExW(root, kFontsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) fail(L"RegCreateKeyExW", static_cast<DWORD>(result));
  result = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) fail(L"RegSetValueExW " + name, static_cast<DWORD>(result));
}

void deleteFontValue(HKEY root, const std::wstring& name) {
  HKEY key;
  LONG result = RegOpenKeyExW(root, kFontsKey, 0, KEY_SET_VALUE, &key);
  if (result != ERROR_SUCCESS) fail(L"RegOpenKeyExW", static_cast<DWORD>(result));
  result = RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) fail(L"RegDeleteValueW " + name, static_cast<DWORD>(result));
}

void deleteUserFontsKey() {
  const LONG result = RegDeleteKeyW(HKEY_CURRENT_USER, kFontsKey);
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    fail(L"RegDeleteKeyW", static_cast<DWORD>(result));
  }
}

// The files first, since only an empty folder can be removed. A folder that some process holds
// open is only marked for deletion, and stays in the way of one made again until it is closed.
void removeFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) fail(L"FindFirstFileW " + folder, GetLastError());
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring file = folder + L"\\" + name;
    if (!DeleteFileW(file.c_str())) fail(L"DeleteFileW " + file, GetLastError());
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (!RemoveDirectoryW(folder.c_str())) fail(L"RemoveDirectoryW " + folder, GetLastError());
}

void copyInto(const std::wstring& source, const std::wstring& folder) {
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
    fail(L"SHCreateDirectoryExW " + folder, static_cast<DWORD>(made));
  }
  const std::wstring target = folder + L"\\" + baseName(source);
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) {
    fail(L"CopyFileW " + source + L" to " + target, GetLastError());
  }
}

void broadcastFontChange() {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer)) {
    fail(L"SendMessageTimeoutW", GetLastError());
  }
}

// The family names of DirectWrite's system collection in this (fresh) process, one a line.
void listFamilies() {
  IDWriteFactory* factory = nullptr;
  HRESULT result = DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, __uuidof(IDWriteFactory),
                                       reinterpret_cast<IUnknown**>(&factory));
  if (FAILED(result)) fail(L"DWriteCreateFactory", static_cast<DWORD>(result));
  IDWriteFontCollection* collection = nullptr;
  result = factory->GetSystemFontCollection(&collection, TRUE);
  if (FAILED(result)) fail(L"GetSystemFontCollection", static_cast<DWORD>(result));
  std::string listing;
  for (UINT32 i = 0; i < collection->GetFontFamilyCount(); ++i) {
    IDWriteFontFamily* family = nullptr;
    IDWriteLocalizedStrings* names = nullptr;
    if (FAILED(collection->GetFontFamily(i, &family))) continue;
    if (SUCCEEDED(family->GetFamilyNames(&names))) {
      for (UINT32 n = 0; n < names->GetCount(); ++n) {
        UINT32 length = 0;
        if (FAILED(names->GetStringLength(n, &length))) continue;
        std::wstring name(length + 1, L'\0');
        if (FAILED(names->GetString(n, name.data(), length + 1))) continue;
        name.resize(length);
        listing += utf8(name) + "\n";
      }
      names->Release();
    }
    family->Release();
  }
  collection->Release();
  factory->Release();
  writeTo(STD_OUTPUT_HANDLE, listing);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  const std::wstring action = args.empty() ? L"" : args[0];
  const bool pairs = args.size() >= 3 && args.size() % 2 == 1;
  if (action == L"install" && pairs) {
    const std::wstring folder = systemFontFolder();
    stampBeginning();
    for (std::size_t i = 1; i < args.size(); i += 2) {
      copyInto(args[i], folder);
      setFontValue(HKEY_LOCAL_MACHINE, valueName(args[i + 1]), baseName(args[i]));
    }
  } else if (action == L"remove" && pairs) {
    const std::wstring folder = systemFontFolder();
    stampBeginning();
    for (std::size_t i = 1; i < args.size(); i += 2) {
      deleteFontValue(HKEY_LOCAL_MACHINE, valueName(args[i + 1]));
      const std::wstring file = folder + L"\\" + baseName(args[i]);
      if (!DeleteFileW(file.c_str())) fail(L"DeleteFileW " + file, GetLastError());
    }
  } else if (action == L"user-value" && args.size() == 3) {
    stampBeginning();
    setFontValue(HKEY_CURRENT_USER, valueName(args[1]), args[2]);
  } else if (action == L"forget-user-key" && args.size() == 1) {
    stampBeginning();
    deleteUserFontsKey();
  } else if (action == L"user-file" && args.size() == 2) {
    const std::wstring folder = userFontFolder();
    stampBeginning();
    copyInto(args[1], folder);
  } else if (action == L"forget-user-folder" && args.size() == 1) {
    const std::wstring folder = userFontFolder();
    stampBeginning();
    removeFolder(folder);
  } else if (action == L"broadcast" && args.size() == 1) {
    stampBeginning();
    broadcastFontChange();
  } else if (action == L"families" && args.size() == 1) {
    listFamilies();
  } else {
    writeTo(STD_ERROR_HANDLE, "font_installer: unknown action or wrong arguments\n");
    return 2;
  }
  return 0;
}
