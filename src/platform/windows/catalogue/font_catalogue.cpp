// The font catalogue: every family name of DirectWrite's system font collection, read again when a
// font place's fingerprint moved or the font watch posted a change since the last read, and at
// least every few minutes whatever they say.
#include "catalogue/font_catalogue.h"

#include <dwrite.h>
#include <dwrite_3.h>
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue_fingerprint.h"
#include "platform/platform.h"
#include "platform/text/utf8_from_utf16.h"
#include "system/com_ref.h"

namespace fontpulse::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What the fingerprint cannot see (the fonts of an app package, a file replaced in place outside
// the font folders) is found by a fresh read at least this often. A read costs tens of
// milliseconds, too much for every tick.
constexpr std::chrono::minutes kLongestTrust{5};

struct Catalogue {
  ComRef<IDWriteFactory> factory;
  // The same factory, where the system is new enough to have it (Windows 10): its collection is
  // built from the system's font set, which holds the fonts installed for the current user too.
  ComRef<IDWriteFactory3> factory3;
  // Kept as given while a read lists the same names.
  std::shared_ptr<const std::vector<std::string>> names;
  // Of the font places, taken before the names were read.
  CatalogueFingerprint fingerprint;
  Clock::time_point readAt;
  // A change was posted since the names were read, or reading them failed.
  bool stale = true;
};

Catalogue& catalogue() {
  static Catalogue instance;
  return instance;
}

// Every localised name of the family, in the order DirectWrite keeps them.
bool appendFamilyNames(IDWriteFontFamily& family, std::vector<std::string>& names) {
  IDWriteLocalizedStrings* raw = nullptr;
  if (FAILED(family.GetFamilyNames(&raw)) || raw == nullptr) return false;
  const ComRef<IDWriteLocalizedStrings> strings{raw};
  std::wstring name;
  for (UINT32 i = 0, count = strings->GetCount(); i < count; ++i) {
    UINT32 length = 0;
    if (FAILED(strings->GetStringLength(i, &length))) return false;
    name.assign(std::size_t{length} + 1, L'\0');
    if (FAILED(strings->GetString(i, name.data(), length + 1))) return false;
    name.resize(length);
    names.push_back(utf8FromUtf16(std::u16string(name.begin(), name.end())));
  }
  return true;
}

// Nothing when any family cannot be read: a list with a family missing would be a change that
// did not happen.
std::optional<std::vector<std::string>> familyNames(IDWriteFontCollection& collection) {
  std::vector<std::string> names;
  for (UINT32 i = 0, count = collection.GetFontFamilyCount(); i < count; ++i) {
    IDWriteFontFamily* raw = nullptr;
    if (FAILED(collection.GetFontFamily(i, &raw)) || raw == nullptr) return std::nullopt;
    const ComRef<IDWriteFontFamily> family{raw};
    if (!appendFamilyNames(*family, names)) return std::nullopt;
  }
  return names;
}

// The system collection, checked for updates now. Fonts that can be downloaded but are not on the
// machine are left out: they are not installed.
ComRef<IDWriteFontCollection> systemCollection(Catalogue& c) {
  if (c.factory3) {
    IDWriteFontCollection1* raw = nullptr;
    if (FAILED(c.factory3->GetSystemFontCollection(FALSE, &raw, TRUE))) return nullptr;
    return ComRef<IDWriteFontCollection>{raw};
  }
  IDWriteFontCollection* raw = nullptr;
  if (FAILED(c.factory->GetSystemFontCollection(&raw, TRUE))) return nullptr;
  return ComRef<IDWriteFontCollection>{raw};
}

// The collection is not held from one read to the next: DirectWrite hands back the collection that
// is still referenced (Wine never looks for updates while it is), and a fresh one is built from
// what is installed now. The fingerprint is taken first, so that a change made while the names are
// read is seen at the next call.
void refresh(Catalogue& c) {
  const CatalogueFingerprint now = catalogueFingerprint();
  const Clock::time_point startedAt = Clock::now();
  if (!c.stale && now == c.fingerprint && startedAt - c.readAt < kLongestTrust) return;
  c.stale = true;
  const ComRef<IDWriteFontCollection> collection = systemCollection(c);
  if (!collection) return;
  std::optional<std::vector<std::string>> names = familyNames(*collection);
  if (!names) return;
  if (!c.names || *c.names != *names)
    c.names = std::make_shared<const std::vector<std::string>>(std::move(*names));
  c.fingerprint = now;
  c.readAt = startedAt;
  c.stale = false;
}

}  // namespace

// DirectWrite is loaded from the system directory when the monitor starts rather than imported: a
// system without it then fails here, in silence, with the failure status, where a missing import
// would stop the process before it runs, with a dialog box. The shared factory gives the system
// collection that applications draw with, kept up to date by the system's font cache rather than
// scanned by this process alone.
bool prepareFontCatalogue() {
  Catalogue& c = catalogue();
  const HMODULE library = ::LoadLibraryExW(L"dwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return false;
  using CreateFactory = HRESULT(WINAPI*)(DWRITE_FACTORY_TYPE, REFIID, IUnknown**);
  // Through void(*)(), the one function type that any other may be cast from and back to.
  const auto create = reinterpret_cast<CreateFactory>(
      reinterpret_cast<void (*)()>(::GetProcAddress(library, "DWriteCreateFactory")));
  IUnknown* raw = nullptr;
  if (create == nullptr ||
      FAILED(create(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), &raw)) || raw == nullptr)
    return false;
  c.factory.reset(static_cast<IDWriteFactory*>(raw));
  void* factory3 = nullptr;
  if (SUCCEEDED(c.factory->QueryInterface(__uuidof(IDWriteFactory3), &factory3)))
    c.factory3.reset(static_cast<IDWriteFactory3*>(factory3));
  refresh(c);
  return c.names != nullptr;
}

void catalogueMayHaveChanged() { catalogue().stale = true; }

// When the collection cannot be read now, the names read last.
std::shared_ptr<const std::vector<std::string>> availableFontFamilyNames() {
  Catalogue& c = catalogue();
  if (c.factory) refresh(c);
  return c.names;
}

// A read that fails here is a collection that DirectWrite could not give at that moment; only
// without the factory, which the monitor does not start without, can no read begin at all.
bool catalogueCanBeRead() { return static_cast<bool>(catalogue().factory); }

}  // namespace fontpulse::platform
