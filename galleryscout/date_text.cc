/*
 * Turns a count of seconds since 1970-01-01 UTC into ISO-8601 text. The moment is floored to whole
 * seconds and split into a day number and a second of the day. civilFromDays turns the first into
 * year, month and day, and plain division turns the second into the clock time.
 */
#include "galleryscout/date_text.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace galleryscout {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr std::int64_t secondsPerDay = 86400;
constexpr int secondsPerHour = 3600;
constexpr int secondsPerMinute = 60;

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's algorithm, whose
// constants are the days of eras, centuries and shifted months).
// NOLINTBEGIN(readability-magic-numbers)
CivilDate civilFromDays(std::int64_t days) {
  // Counts from 1 March of year 0, so that a leap day falls at the end of the shifted year. Day 0
  // becomes 719468: era 4, year 369 of the era, day 306, shifted month 10, hence 1 January 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const unsigned month =
      static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}
// NOLINTEND(readability-magic-numbers)

}  // namespace

std::optional<std::string> DateFormatter::format(photos::Seconds moment) const {
  // Well inside the range where whole seconds and the day arithmetic fit 64 bits.
  constexpr double limit = 1e15;
  if (!std::isfinite(moment) || moment < -limit || moment > limit) return std::nullopt;
  const auto seconds = static_cast<std::int64_t>(std::floor(moment));
  std::int64_t days = seconds / secondsPerDay;
  std::int64_t secondOfDay = seconds % secondsPerDay;
  // Division truncates toward zero, so moments before 1970 can leave a negative remainder. For
  // example, -0.5 floors to -1, which becomes day -1 and second 86399: 1969-12-31T23:59:59Z.
  if (secondOfDay < 0) {
    secondOfDay += secondsPerDay;
    --days;
  }
  const CivilDate date = civilFromDays(days);
  char text[64];
  const int hour = static_cast<int>(secondOfDay / secondsPerHour);
  const int minute = static_cast<int>(secondOfDay / secondsPerMinute % secondsPerMinute);
  const int second = static_cast<int>(secondOfDay % secondsPerMinute);
  (void)std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02uT%02d:%02d:%02dZ", date.year,
                      date.month, date.day, hour, minute, second);
  return std::string(text);
}

}  // namespace galleryscout
