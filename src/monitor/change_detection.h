// The two detection paths: the push path answers the platform's notification, the poll path
// compares the family list every interval with the one it saw last.
#pragma once

#include <chrono>

#include "fonts/family_snapshot.h"

namespace fontpulse {

inline constexpr std::chrono::duration<double> kPollInterval{5.0};

// Push path: writes one change record for every delivered notification. It never looks at the
// fonts or at the poll's snapshot. The notification itself may come up to a second after the
// change, while the platform brings its catalogue up to date for the readers it tells.
void fontRegistryChanged();

// Poll path, the handler of the repeating timer: takes a new snapshot and, when it differs from
// the last one, keeps it and writes one change record. At most one record per tick.
void pollFontFamilies();

// The poll state: the snapshot that the poll saw last, seeded with the start-up baseline.
void storeLastSnapshot(FamilySnapshot snapshot);
const FamilySnapshot& lastSnapshot();
void releaseLastSnapshot();

}  // namespace fontpulse
