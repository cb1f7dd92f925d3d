// How much of one configuration file a load reads.
#pragma once

#include <cstddef>

namespace fontpulse::platform {

// A configuration file longer than this (one that never ends on a file system that makes it up, or
// one merely huge) is refused as a file that cannot be read: more than a hundred times the largest
// file of a stock configuration, read in well under a second.
inline constexpr std::size_t kLargestConfigurationFile = 4 * 1024 * 1024;

}  // namespace fontpulse::platform
