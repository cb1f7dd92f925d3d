// Font files are read by child processes only.
#pragma once

#include <functional>

namespace fontpulse::platform {

// Runs `scan` in a forked child and waits for it to end. Scanning a directory maps each font into
// memory through FreeType, and a font that its writer truncates meanwhile raises SIGBUS in
// whoever reads it: the child takes the signal, the monitor survives. The child ends with
// _exit, without unloading anything or running the parent's exit handlers.
void scanInChild(const std::function<void()>& scan);

// Loads a configuration with its fonts in a child, which scans every directory whose cache is
// missing or stale and writes its cache. A load made in this process just after reads those
// caches and, unless a directory changes in between, no font file.
void refreshFontCaches();

}  // namespace fontpulse::platform
