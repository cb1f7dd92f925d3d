// The sorted list of the font family names that the platform offers.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fontpulse {

// Family names exactly as the platform gives them, duplicates kept, sorted ascending. Two
// snapshots are equal when they hold the same number of names and the same name at every
// position, which for sorted lists is equality of the two collections of names. A snapshot never
// changes once taken: its copies share its names, so that a snapshot compared with one of its own
// copies is equal at once, without a name being read.
struct FamilySnapshot {
  // Null for an empty snapshot.
  std::shared_ptr<const std::vector<std::string>> sorted;
  // The platform's list the names were sorted from: that list again sorts to the same names.
  std::shared_ptr<const std::vector<std::string>> listed;

  const std::vector<std::string>& names() const;
  bool operator==(const FamilySnapshot& other) const;
};

// A new snapshot of the families available now. A platform that gives no list gives an empty
// snapshot. When the platform gives again the very list that `previous` was sorted from, the
// snapshot is a copy of `previous`: the catalogue is asked afresh at every call, and only an
// unchanged list is not sorted again.
FamilySnapshot fontFamilySnapshot(const FamilySnapshot& previous = {});

}  // namespace fontpulse
