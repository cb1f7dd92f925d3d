// The UTF-8 form of a CFString's UTF-16 code units.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <vector>

namespace fontpulse::platform {

// Every code unit converted: a surrogate pair to its code point, a lone surrogate, which no UTF-8
// can hold, to U+FFFD. Nothing is dropped and nothing is cut short.
std::string utf8FromUniChars(const std::vector<UniChar>& units);

}  // namespace fontpulse::platform
