// UTC date-time text from the civil calendar of <chrono>, which knows nothing of TZ, written digit
// by digit: it is made for every line, and printf cost more than the rest of the line.
#include "events/timestamp.h"

#include <cstdio>

namespace fontpulse {
namespace {

// `value`, 0 to 99, as two digits at `at`.
void putTwoDigits(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto second = floor<seconds>(time);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss clock{second - day};
  const int year = static_cast<int>(date.year());
  const auto month = static_cast<unsigned>(date.month());
  const auto dayOfMonth = static_cast<unsigned>(date.day());
  const auto hours = static_cast<unsigned>(clock.hours().count());
  const auto minutes = static_cast<unsigned>(clock.minutes().count());
  const auto seconds = static_cast<unsigned>(clock.seconds().count());

  // Only a clock of wider range than nanoseconds (microseconds, as on macOS) reaches these.
  if (year < 0 || year > 9999) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02uZ", year, month, dayOfMonth,
                  hours, minutes, seconds);
    return text;
  }
  std::string text = "0000-00-00T00:00:00Z";
  putTwoDigits(text.data(), static_cast<unsigned>(year) / 100);
  putTwoDigits(text.data() + 2, static_cast<unsigned>(year) % 100);
  putTwoDigits(text.data() + 5, month);
  putTwoDigits(text.data() + 8, dayOfMonth);
  putTwoDigits(text.data() + 11, hours);
  putTwoDigits(text.data() + 14, minutes);
  putTwoDigits(text.data() + 17, seconds);
  return text;
}

}  // namespace fontpulse
