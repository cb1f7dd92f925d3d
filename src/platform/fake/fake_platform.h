// Controls of the scripted platform that the unit tests link in place of a real backend.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fontpulse::fake {

// Forgets the observer, the timer, the output and the scripted values.
void reset();

void setCurrentTime(std::chrono::system_clock::time_point time);

// What availableFontFamilyNames answers from now on, as a new list; nothing means "no list".
void setFamilyNames(std::optional<std::vector<std::string>> names);
int catalogueCalls();

// Calls the registered observer, as the main loop would when the platform posts its notification.
void postRegisteredFontsChanged();

// Calls the handler of the repeating timer, as the main loop would at an expiry.
void fireTimer();
std::optional<std::chrono::duration<double>> timerInterval();

// Every call to writeStandardOutput, one entry each, in order.
const std::vector<std::string>& writes();

}  // namespace fontpulse::fake
