// Fontconfig's blind spot for fonts completed in place, found with a few stats.
#pragma once

#include <string>

namespace fontpulse::platform {

// Whether the cache that fontconfig would trust for the directory of `file`, which has just been
// completed (closed after writing, or moved in), may have been written while the file was
// incomplete. Fontconfig trusts a directory's cache while the directory's mtime is unchanged, and
// completing a file in place does not change it: such a cache would hide the finished font from
// every client for good, until the directory is scanned again. `cacheFile` is where that cache is,
// "" when it is not known, which is taken to mean it may be stale.
bool cacheMayHideCompletedFont(const std::string& file, const std::string& cacheFile);

}  // namespace fontpulse::platform
