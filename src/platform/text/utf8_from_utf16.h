// The family names that a system gives in UTF-16 (DirectWrite's, CoreText's), as the UTF-8 the
// rest of the monitor works in.
#pragma once

#include <string>
#include <string_view>

namespace fontpulse::platform {

// `text` in UTF-8, every code unit converted: a surrogate pair to its one code point, a surrogate
// without its partner (a name table may hold anything), which no UTF-8 can hold, to U+FFFD. Nothing
// is dropped and nothing is cut short, so the answer is always valid UTF-8 of the same characters.
std::string utf8FromUtf16(std::u16string_view text);

}  // namespace fontpulse::platform
