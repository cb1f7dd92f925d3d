// How much of one configuration file a load reads.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef FONTPULSE_LARGEST_CONFIGURATION_BYTES
#define FONTPULSE_LARGEST_CONFIGURATION_BYTES (4 * 1024 * 1024)
#endif

namespace fontpulse::platform {

// A configuration file longer than this (one that never ends on a file system that makes it up, or
// one merely huge) is refused as a file that cannot be read: more than a hundred times the largest
// file of a stock configuration, read in well under a second.
inline constexpr std::size_t kLargestConfigurationFile = FONTPULSE_LARGEST_CONFIGURATION_BYTES;

}  // namespace fontpulse::platform
