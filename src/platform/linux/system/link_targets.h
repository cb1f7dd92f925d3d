// The paths by which a path reaches what it names, each symbolic link on the way replaced by its
// target in turn.
#pragma once

#include <string>
#include <vector>

namespace fontpulse::platform {

// `path` (absolute, normalised) as given, then once more after each symbolic link met on the way
// has been replaced by its target, with "." and ".." taken away: the last is the path with no link
// left in it. A directory that any of them passes through, replaced, changes where `path` leads.
// A component that is missing or cannot be read ends the resolution there; at most kMostLinks
// links are followed, as many as the kernel follows.
std::vector<std::string> pathsThroughLinks(const std::string& path);

}  // namespace fontpulse::platform
