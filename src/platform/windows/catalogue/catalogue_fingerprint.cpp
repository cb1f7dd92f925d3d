// The fingerprint of the font places, from the registry's own time stamps and the file system's.
// Installing or removing a font writes a value under a Fonts key and adds or removes a file in a
// font folder, and each moves the time stamp of its key or folder.
#include "catalogue/catalogue_fingerprint.h"

#include "catalogue/font_places.h"

namespace fontpulse::platform {
namespace {

PlaceStamp keyStamp(HKEY root) {
  PlaceStamp stamp;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, kFontsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return stamp;
  stamp.present =
      ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &stamp.values,
                         nullptr, nullptr, nullptr, &stamp.lastWrite) == ERROR_SUCCESS;
  (void)::RegCloseKey(key);  // a key that cannot be closed is gone with the process anyway
  return stamp;
}

PlaceStamp folderStamp(const std::wstring& folder) {
  PlaceStamp stamp;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (folder.empty() || !::GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data))
    return stamp;
  stamp.present = true;
  stamp.lastWrite = data.ftLastWriteTime;
  return stamp;
}

}  // namespace

CatalogueFingerprint catalogueFingerprint() {
  return {keyStamp(HKEY_LOCAL_MACHINE), keyStamp(HKEY_CURRENT_USER),
          folderStamp(systemFontFolder()), folderStamp(userFontFolder())};
}

bool operator==(const PlaceStamp& a, const PlaceStamp& b) {
  return a.present == b.present && a.values == b.values &&
         a.lastWrite.dwLowDateTime == b.lastWrite.dwLowDateTime &&
         a.lastWrite.dwHighDateTime == b.lastWrite.dwHighDateTime;
}

}  // namespace fontpulse::platform
