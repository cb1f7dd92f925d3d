// Taking a snapshot of the font families from the platform's catalogue.
#include "fonts/family_snapshot.h"

#include <algorithm>

#include "platform/platform.h"

namespace fontpulse {

const std::vector<std::string>& FamilySnapshot::names() const {
  static const std::vector<std::string> none;
  return sorted ? *sorted : none;
}

bool FamilySnapshot::operator==(const FamilySnapshot& other) const {
  return sorted == other.sorted || names() == other.names();
}

FamilySnapshot fontFamilySnapshot(const FamilySnapshot& previous) {
  std::shared_ptr<const std::vector<std::string>> listed = platform::availableFontFamilyNames();
  if (!listed || listed->empty()) return {};
  if (listed == previous.listed) return previous;
  auto names = std::make_shared<std::vector<std::string>>(*listed);
  // Names are UTF-8, so std::string's byte order is code-point order: case-sensitive, blind to
  // locale, and for ASCII the order of character codes ("Zeta" before "alpha"). It is a total
  // order on every name, which is all that comparing two snapshots needs.
  std::sort(names->begin(), names->end());
  return {std::move(names), std::move(listed)};
}

}  // namespace fontpulse
