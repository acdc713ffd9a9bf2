/*
 * Turns ISO 8601 and EXIF date texts into seconds since the Unix epoch, fraction included. Small
 * readers move a shared position through the text and return false as soon as it does not fit; the
 * parsers collect the numbers in Fields, which toSeconds checks and converts. A text without an
 * offset is read in the process's local time zone, so its result depends on that setting.
 */
#include "photolib/date_text.h"

#include <cctype>
#include <ctime>

namespace photos {
namespace {

// Reads exactly n digits at text[pos].
bool digits(const std::string& text, std::size_t& pos, int n, int& value) {
  if (pos + n > text.size()) return false;
  value = 0;
  for (int i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  // The position moves only on success, but value may already have been overwritten when a later
  // character fails.
  pos += n;
  return true;
}

// A mismatch leaves the position alone, so this also serves for optional characters, such as the
// colon in a zone.
bool literal(const std::string& text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The Gregorian calendar's and the clock's own numbers.
// NOLINTBEGIN(readability-magic-numbers)
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table; valid() checks that before calling.
int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

struct Fields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  double fraction = 0;
  std::optional<int> offsetSeconds;  // absent: local time
};

// No lower bounds are needed for the time, because digits() cannot yield a negative number. A leap
// second, written as 60, is refused.
bool valid(const Fields& f) {
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= daysInMonth(f.year, f.month) &&
         f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

std::optional<Seconds> toSeconds(const Fields& f) {
  if (!valid(f)) return std::nullopt;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0: June 2023 is 123 and 5.
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  std::time_t t;
  if (f.offsetSeconds) {
    // timegm reads the fields as UTC, and taking off the offset gives the true instant: 12:00 at
    // +02:00 is 12:00 less 7200 seconds, 10:00 UTC.
    t = timegm(&tm) - *f.offsetSeconds;
  } else {
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    t = std::mktime(&tm);
  }
  return static_cast<Seconds>(t) + f.fraction;
}

// Having no fraction is fine, but a point or comma without digits is not. Digits are added to
// fraction, which must start at 0: ".25" adds 0.2 and then 0.05.
bool readFraction(const std::string& text, std::size_t& pos, double& fraction) {
  if (pos >= text.size() || (text[pos] != '.' && text[pos] != ',')) return true;
  ++pos;
  double scale = 0.1;
  std::size_t start = pos;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    fraction += (text[pos] - '0') * scale;
    scale /= 10;
    ++pos;
  }
  return pos > start;
}

// "Z", "+HH:MM", "+HHMM" or "+HH"; nothing at all leaves the time local.
bool readZone(const std::string& text, std::size_t& pos, std::optional<int>& offset) {
  if (pos == text.size()) return true;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    offset = 0;
    return ++pos == text.size();
  }
  if (text[pos] != '+' && text[pos] != '-') return false;
  int sign = text[pos++] == '-' ? -1 : 1;
  int hours = 0, minutes = 0;
  if (!digits(text, pos, 2, hours)) return false;
  if (pos < text.size()) {
    literal(text, pos, ':');
    if (!digits(text, pos, 2, minutes)) return false;
  }
  if (hours > 23 || minutes > 59) return false;
  // "-0330" gives -(3 * 3600 + 30 * 60) = -12600.
  offset = sign * (hours * 3600 + minutes * 60);
  return pos == text.size();
}

// NOLINTEND(readability-magic-numbers)

}  // namespace

std::optional<Seconds> parseIsoDate(const std::string& text) {
  Fields f;
  std::size_t pos = 0;
  if (!digits(text, pos, 4, f.year) || !literal(text, pos, '-') || !digits(text, pos, 2, f.month) ||
      !literal(text, pos, '-') || !digits(text, pos, 2, f.day))
    return std::nullopt;
  if (pos == text.size()) return toSeconds(f);
  if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
  ++pos;
  if (!digits(text, pos, 2, f.hour) || !literal(text, pos, ':') || !digits(text, pos, 2, f.minute))
    return std::nullopt;
  // Seconds may be left out, and a fraction is accepted only after them.
  if (literal(text, pos, ':')) {
    if (!digits(text, pos, 2, f.second) || !readFraction(text, pos, f.fraction))
      return std::nullopt;
  }
  if (!readZone(text, pos, f.offsetSeconds)) return std::nullopt;
  return toSeconds(f);
}

// NOLINTBEGIN(readability-magic-numbers)
std::optional<Seconds> parseExifDate(const std::string& date, const std::string& subSeconds,
                                     const std::string& offset) {
  Fields f;
  std::size_t pos = 0;
  if (!digits(date, pos, 4, f.year) || !literal(date, pos, ':') || !digits(date, pos, 2, f.month) ||
      !literal(date, pos, ':') || !digits(date, pos, 2, f.day) || !literal(date, pos, ' ') ||
      !digits(date, pos, 2, f.hour) || !literal(date, pos, ':') ||
      !digits(date, pos, 2, f.minute) || !literal(date, pos, ':') ||
      !digits(date, pos, 2, f.second))
    return std::nullopt;
  double scale = 0.1;
  // Stops at the first character that is no digit, so "42 " counts as 0.42.
  for (char c : subSeconds) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    f.fraction += (c - '0') * scale;
    scale /= 10;
  }
  std::size_t zonePos = 0;
  // readZone can set its result and still fail on trailing text, so it writes to a separate
  // variable. An offset it refuses is ignored, and the date is then taken as local time.
  std::optional<int> zone;
  if (!offset.empty() && readZone(offset, zonePos, zone)) f.offsetSeconds = zone;
  return toSeconds(f);
}
// NOLINTEND(readability-magic-numbers)

}  // namespace photos
