// What the places where Windows records its installed fonts look like now: enough to tell that
// none of them changed since the family names were last read.
#pragma once

#include <windows.h>

#include <array>

namespace fontpulse::platform {

// Of a Fonts key, its number of values and when it was last written; of a font folder, when its
// entries last changed. `present` is false for a key or folder that does not exist.
struct PlaceStamp {
  bool present = false;
  DWORD values = 0;
  FILETIME lastWrite{};
};

// The Fonts keys under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, the system font folder and the
// per-user one, in that order.
using CatalogueFingerprint = std::array<PlaceStamp, 4>;

CatalogueFingerprint catalogueFingerprint();

bool operator==(const PlaceStamp& a, const PlaceStamp& b);

}  // namespace fontpulse::platform
