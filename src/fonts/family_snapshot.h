// The sorted list of the font family names that the platform offers.
#pragma once

#include <string>
#include <vector>

namespace fontpulse {

// Family names exactly as the platform gives them, duplicates kept, sorted ascending. Two
// snapshots are equal when they hold the same number of names and the same name at every
// position, which for sorted lists is equality of the two collections of names.
using FamilySnapshot = std::vector<std::string>;

// A new snapshot of the families available now. A platform that gives no list gives an empty
// snapshot; nothing is kept between calls.
FamilySnapshot fontFamilySnapshot();

}  // namespace fontpulse
