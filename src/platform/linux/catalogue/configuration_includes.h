// The places that a fontconfig configuration file's <include> elements name: fontconfig reads
// each that exists, and one that does not may be created at any time.
#pragma once

#include <string>
#include <vector>

namespace fontpulse::platform {

// Every path that the <include> elements of `file` may resolve to, the way fontconfig resolves
// them: prefix="xdg" below the user's configuration directory, "~" below HOME, a relative name in
// each FONTCONFIG_PATH directory and in /etc/fonts. Nothing when `file` cannot be read, is not a
// regular file, or is longer than kLargestConfigurationFile (fontconfig refuses it); when its XML
// is malformed, those of the elements that ended before the fault. It never blocks on a special
// file, reads nothing but `file`, and reads no more of it than that length.
std::vector<std::string> includedPaths(const std::string& file);

}  // namespace fontpulse::platform
