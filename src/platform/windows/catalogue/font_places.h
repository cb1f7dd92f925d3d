// The places where Windows keeps its installed fonts: two folders, and a registry key under each
// of two roots.
#pragma once

#include <windows.h>

#include <string>

namespace fontpulse::platform {

// The key under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER that names a font file per value.
inline constexpr const wchar_t* kFontsKey =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// The system font folder (%WINDIR%\Fonts), and the folder of the fonts that a user installs for
// themselves (%LOCALAPPDATA%\Microsoft\Windows\Fonts), which exists only once one has been.
// Empty when the shell cannot say where they are.
std::wstring systemFontFolder();
std::wstring userFontFolder();

// `path` without its last component: "C:\a\b" gives "C:\a", "C:\a" gives "C:\", and a root, a
// name without separator or an empty path gives an empty path.
std::wstring parentPath(const std::wstring& path);

}  // namespace fontpulse::platform
