// The Linux backend's own view of the font catalogue: the answer of the last fontconfig load,
// loaded again in a supervised child only when something that a load reads has changed. When a
// load happens is decided here alone: the font watch and the tick only say what happened.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "catalogue/catalogue_fingerprint.h"
#include "catalogue/load_answer.h"
#include "platform/policy/burst_rule.h"

namespace fontpulse::platform {

// The longest that a post of "the registered fonts changed" waits for the load that mends a
// stale cache: past it the post goes without, and the tick's line follows once the load ends.
inline constexpr std::chrono::seconds kLongestPushHold{1};

// From now on, calls `observer` from the main loop with the answer of every load that succeeds.
// When there is no answer yet, a load starts.
void addCatalogueObserver(std::function<void(const LoadAnswer&)> observer);

// From now on, the places that the font watch vouches for are not stat'ed to tell whether the
// catalogue is current.
void setWatchCoverage(WatchCoverage coverage);

// From now on, a cache directory for which `watched(dir)` is true is stat'ed only after the cache
// watch has said that it may have changed (cacheDirsMayHaveChanged), and once after each load.
void setCacheWatchCoverage(std::function<bool(const std::string&)> watched);

// Told by the cache watch when a cache directory may have changed: the next check looks at them.
void cacheDirsMayHaveChanged();

// Calls `then` once the catalogue is current, without waiting in the main loop: at once when the
// fingerprint of what the last load read still holds, else once a load started for it has ended,
// well or not; while a burst of changes holds the loads, that is the load that ends the hold.
// While `then` runs, availableFontFamilyNames answers without loading again.
void whenCatalogueCurrent(const std::function<void()>& then);

// Told by the font watch at each post of "the registered fonts changed", which `tell` makes: the
// kept answer is not trusted any more, and loads are held until the burst's load is due
// (burstLoadDue).
// `tell` is called before this returns, except at the first post of a burst when a font completed
// in place may be hidden by its directory's cache: the load that scans the directory again starts
// (or follows the one running), and `tell` is called once it has ended, so that a reader that
// lists the fonts as soon as it is told finds them, and at the latest kLongestPushHold from now.
void registeredFontsMayHaveChanged(BurstPost post, const std::function<void()>& tell);

// Told by the font watch once the load that a burst's changes wait for is due (watch/burst_loads):
// the hold ends, and a load starts when something changed since the last one started (or follows
// the load that is running), so that the answer and the watch set are brought up to date without
// waiting for a tick.
void burstLoadDue();

// Told by the font watch when `file`, in a font directory, has just been completed. When the
// directory's trusted cache may hold it incomplete, the next load scans the directory again.
void fontCompleted(std::string file);

}  // namespace fontpulse::platform
