// The font catalogue: the family names that CoreText offers, asked afresh at every read.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/text/utf8_from_utf16.h"
#include "system/cf_ref.h"

namespace fontpulse::platform {
namespace {

// The names read last, given again while CoreText gives no list, and kept as the same list while
// CoreText lists the same names.
std::shared_ptr<const std::vector<std::string>> lastNames;

// The string is borrowed from the array that holds it.
std::string utf8Name(CFStringRef name) {
  std::vector<UniChar> units(static_cast<std::size_t>(CFStringGetLength(name)));
  if (!units.empty()) {
    CFStringGetCharacters(name, CFRangeMake(0, static_cast<CFIndex>(units.size())), units.data());
  }
  return utf8FromUtf16(std::u16string(units.begin(), units.end()));
}

}  // namespace

// The array that CoreText copies belongs to this function (the Copy rule) and is released on the
// way out, whatever happens; the strings in it are the array's, borrowed while it is held.
std::shared_ptr<const std::vector<std::string>> availableFontFamilyNames() {
  const CfRef<CFArrayRef> families{CTFontManagerCopyAvailableFontFamilyNames()};
  if (!families) return lastNames;
  std::vector<std::string> names;
  const CFIndex count = CFArrayGetCount(families.get());
  names.reserve(static_cast<std::size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    names.push_back(utf8Name(static_cast<CFStringRef>(CFArrayGetValueAtIndex(families.get(), i))));
  }
  if (!lastNames || *lastNames != names) {
    lastNames = std::make_shared<const std::vector<std::string>>(std::move(names));
  }
  return lastNames;
}

// Asking CoreText needs nothing that the process could run out of beforehand: a read that gives
// no list is CoreText's answer at that moment, and the next tick asks again.
bool catalogueCanBeRead() { return true; }

}  // namespace fontpulse::platform
