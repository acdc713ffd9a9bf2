// Dates as photolib reads them: ISO 8601 text on the command line and EXIF capture dates.
#pragma once

#include <optional>
#include <string>

#include "photolib/library.h"

namespace photos {

// "2023-06-01", "2023-06-01T12:30", "2023-06-01T12:30:05.25Z", "2023-06-01 12:30:05+02:00".
// Without a zone the time is local. Absent when the text is not such a date.
std::optional<Seconds> parseIsoDate(const std::string& text);

// An EXIF date "YYYY:MM:DD HH:MM:SS" with its optional sub-second digits and "+HH:MM"
// offset; local time when there is no offset.
std::optional<Seconds> parseExifDate(const std::string& date, const std::string& subSeconds,
                                     const std::string& offset);

}  // namespace photos
