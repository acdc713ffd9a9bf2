/*
 * Turns a year number into a half-open pair of moments: an ICU calendar is set to the first day,
 * then moved on by one year. The range check runs before the year is narrowed to 32 bits.
 */
#include "galleryscout/capture_year.h"

#include <memory>

#include <unicode/calendar.h>

namespace galleryscout {

namespace {

bool withinCalendarYears(const icu::Calendar& calendar, std::int64_t year) {
  // ICU's lenient field arithmetic wraps silently far outside these limits.
  return year >= calendar.getMinimum(UCAL_EXTENDED_YEAR) &&
         year <= calendar.getMaximum(UCAL_EXTENDED_YEAR);
}

}  // namespace

std::optional<YearRange> captureYearRange(std::int64_t year) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status) || !calendar || !withinCalendarYears(*calendar, year)) return std::nullopt;

  // A new calendar holds the current time; without clearing it, start would carry today's hour
  // instead of midnight.
  calendar->clear();
  calendar->set(UCAL_YEAR, static_cast<int32_t>(year));
  calendar->set(UCAL_MONTH, UCAL_JANUARY);
  calendar->set(UCAL_DATE, 1);
  const UDate start = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar->add(UCAL_YEAR, 1, status);
  const UDate end = calendar->getTime(status);
  if (U_FAILURE(status) || !(end > start)) return std::nullopt;
  // ICU counts milliseconds, photos::Seconds whole seconds with fraction.
  return YearRange{start / 1000.0, end / 1000.0};
}

}  // namespace galleryscout
