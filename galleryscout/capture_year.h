// The capture-year filter: the year's bounds in the user's current calendar and time zone.
#pragma once

#include <cstdint>
#include <optional>

#include "galleryscout/photo_library.h"

namespace galleryscout {

struct YearRange {
  photos::Seconds start;  // first moment of 1 January, inclusive
  photos::Seconds end;    // start plus one calendar year, exclusive
};

// Absent when the calendar cannot form either bound: beyond the calendar's extended-year
// limits, or any error from the calendar.
std::optional<YearRange> captureYearRange(std::int64_t year);

}  // namespace galleryscout
