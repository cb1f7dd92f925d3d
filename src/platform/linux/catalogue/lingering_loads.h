// Load children that were killed and have not ended yet: a child in an uninterruptible read (a
// FUSE or network file system that no longer answers) outlives SIGKILL for as long as that read
// lasts. Nothing waits for one; each is collected whenever it ends.
#pragma once

#include <cstddef>

#include "system/supervised_child.h"

namespace fontpulse::platform {

// Takes `child`, killed already, and collects it once it ends: at once when its end shows on the
// main loop (its pidfd), else at a later call of lingeringLoads.
void lingerUntilEnded(SupervisedChild child);

// How many of those children have not ended yet, collecting those that have.
std::size_t lingeringLoads();

}  // namespace fontpulse::platform
