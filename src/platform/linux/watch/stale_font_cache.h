// Fontconfig's blind spot for fonts completed in place, mended where it arises.
#pragma once

#include <string>

namespace fontpulse::platform {

// Told by the font watch when `file`, in a font directory, has just been completed (closed after
// writing, or moved in). Fontconfig trusts a directory's cache while the directory's mtime is
// unchanged, and completing a file in place does not change it: a cache written while the file
// was incomplete would hide the finished font from every client for good. When the cache that
// fontconfig would trust is not newer than the file, the directory is rescanned and its cache
// rewritten before this returns; otherwise nothing is scanned, so a busy directory of many fonts
// is not rescanned for every event in it.
void mendStaleFontCache(const std::string& file);

}  // namespace fontpulse::platform
