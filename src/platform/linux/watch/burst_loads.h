// The load that the bursts of font events ask for, as the Linux backend times it over the shared
// burst rule (platform/policy/burst_rule.h): once a burst is over, after its events have had time
// to settle, and at the latest one longest load delay after the first change that waits for it.
#pragma once

#include <functional>

#include "platform/policy/burst_rule.h"
#include "watch/font_watch.h"

namespace fontpulse::platform {

// From now on, `loadDue` is called from the main loop once a burst is over (its quiet window
// passed with nothing left to post) and kLoadQuiet has passed since its last event (at once when
// an event of it reshaped the places to watch, or when the burst could not be timed), and at the
// latest kLongestLoadDelay after the first event that waits for it, however long the bursts go
// on.
void startBurstLoads(std::function<void()> loadDue);

// An event of the font watch that counts: handed to the burst rule (burstEventArrived), and
// counted toward the next load. When the places to watch may have changed with it, its burst's
// load is due as soon as the burst is over, so that the watch follows at once.
void fontEventArrived(PlacesToWatch places);

// The burst rule's end of a burst (BurstHandlers::ended): its load waits from now on.
void burstLoadWaits(BurstEnd end);

}  // namespace fontpulse::platform
