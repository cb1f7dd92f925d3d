// Where the font folders are, from the shell's known folders: the environment of the process
// (%WINDIR%, %LOCALAPPDATA%) is whatever the parent chose to pass.
#include "catalogue/font_places.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace fontpulse::platform {
namespace {

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::wstring found;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
    found = path;
  ::CoTaskMemFree(path);
  return found;
}

}  // namespace

std::wstring systemFontFolder() { return knownFolder(FOLDERID_Fonts); }

std::wstring userFontFolder() {
  const std::wstring local = knownFolder(FOLDERID_LocalAppData);
  if (local.empty()) return local;
  return local + L"\\Microsoft\\Windows\\Fonts";
}

std::wstring parentPath(const std::wstring& path) {
  std::wstring trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == L'\\' || trimmed.back() == L'/'))
    trimmed.pop_back();
  const auto separator = trimmed.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  // "C:\a" keeps the separator of its drive's root.
  if (separator == 2 && trimmed[1] == L':') return trimmed.substr(0, 3);
  if (separator == 0) return {};
  return trimmed.substr(0, separator);
}

}  // namespace fontpulse::platform
