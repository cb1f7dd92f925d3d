// The family names that Windows gives in UTF-16, as the UTF-8 the rest of the monitor works in.
#pragma once

#include <string>
#include <string_view>

namespace fontpulse::platform {

// `text` in UTF-8. Pairs of surrogates become their one code point; a surrogate without its
// partner (a name table may hold anything) becomes U+FFFD, so the answer is always valid UTF-8.
std::string utf8FromUtf16(std::wstring_view text);

}  // namespace fontpulse::platform
