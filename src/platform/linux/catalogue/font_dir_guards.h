// What a font directory can hold that would block or never end a fontconfig scan of it.
#pragma once

#include <string>
#include <vector>

#include "system/unique_fd.h"

namespace fontpulse::platform {

struct FontDirGuards {
  // Every named pipe found in the font directories, held open for reading and writing. Opening a
  // pipe blocks until it has a writer; with one held here, fontconfig's open returns at once and
  // the font reader finds an empty file, which it rejects.
  std::vector<UniqueFd> heldPipes;
  // Symbolic links that lead back to a directory above them (`up -> ..`, `me -> .`). fontconfig
  // follows them as subdirectories, endlessly, and two of them in one directory make the scan
  // grow exponentially: they are to be rejected.
  std::vector<std::string> loopLinks;
};

// Walks `fontDirs` and what they hold, following symbolic links to directories as fontconfig
// does, but never into a directory already on the way down. The walk is bounded, so a directory
// tree that is too large to walk is only guarded in part.
FontDirGuards fontDirGuards(const std::vector<std::string>& fontDirs);

}  // namespace fontpulse::platform
