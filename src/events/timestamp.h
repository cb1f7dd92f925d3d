// The time stamp carried by change records.
#pragma once

#include <chrono>
#include <string>

namespace fontpulse {

// `time` as RFC 3339 date-time text in UTC with whole seconds, "YYYY-MM-DDTHH:MM:SSZ" (20
// characters for years 0000 to 9999). Fractions of a second are dropped, not rounded. The local
// time zone of the machine plays no part.
std::string utcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace fontpulse
