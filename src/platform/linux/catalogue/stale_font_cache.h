// Fontconfig's blind spot for fonts completed in place, found with a few stats.
#pragma once

#include <string>
#include <vector>

namespace fontpulse::platform {

// Whether the cache that fontconfig would trust for `dir` may have been written while one of
// `files`, fonts in it that have been completed (closed after writing, or moved in; a file may be
// named more than once), was still incomplete. Fontconfig trusts a directory's cache while the
// directory's mtime is unchanged, and completing a file in place does not change it: such a cache
// would hide the finished font from every client for good, until the directory is scanned again.
// `cacheFile` is where that cache is, "" when it is not known, which is taken to mean it may be
// stale. A cache older than the directory costs no look at the files.
bool cacheMayHideCompletedFonts(const std::string& dir, const std::vector<std::string>& files,
                                const std::string& cacheFile);

}  // namespace fontpulse::platform
