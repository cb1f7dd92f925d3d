// Taking a snapshot of the font families from the platform's catalogue.
#include "fonts/family_snapshot.h"

#include <algorithm>

#include "platform/platform.h"

namespace fontpulse {

FamilySnapshot fontFamilySnapshot() {
  FamilySnapshot names = platform::availableFontFamilyNames().value_or(FamilySnapshot{});
  // Names are UTF-8, so std::string's byte order is code-point order: case-sensitive, blind to
  // locale, and for ASCII the order of character codes ("Zeta" before "alpha"). It is a total
  // order on every name, which is all that comparing two snapshots needs.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fontpulse
