// The Linux backend's own view of the font catalogue: the answer of the last fontconfig load,
// loaded again in a supervised child only when something that a load reads has changed.
#pragma once

#include <functional>
#include <string>

#include "catalogue/catalogue_fingerprint.h"
#include "catalogue/load_answer.h"

namespace fontpulse::platform {

// From now on, calls `observer` from the main loop with the answer of every load that succeeds.
// When there is no answer yet, a load starts.
void addCatalogueObserver(std::function<void(const LoadAnswer&)> observer);

// From now on, the places that the font watch vouches for are not stat'ed to tell whether the
// catalogue is current.
void setWatchCoverage(WatchCoverage coverage);

// Calls `then` once the catalogue is current, without waiting in the main loop: at once when the
// fingerprint of what the last load read still holds, else once a load started for it has ended,
// well or not; while a burst of changes holds the loads, that is the load that ends the hold.
// While `then` runs, availableFontFamilyNames answers without loading again.
void whenCatalogueCurrent(const std::function<void()>& then);

// Told by the font watch each time it posts "the registered fonts changed": the kept answer is
// not trusted any more, and loads are held until catalogueLoadWanted, which the end of the burst
// calls. The next call for the names loads again all the same.
void catalogueMayHaveChanged();

// Ends the hold, and starts a load when something changed since the last one started (or has one
// follow the load that is running), so that the answer and the watch set are brought up to date
// without waiting for a tick.
void catalogueLoadWanted();

// Told by the font watch when `file`, in a font directory, has just been completed. When the
// directory's trusted cache may hold it incomplete, the next load scans the directory again.
void fontCompleted(const std::string& file);

// Whether a load is still to scan again a directory that fontCompleted found stale.
bool hasStaleFontDirs();

}  // namespace fontpulse::platform
