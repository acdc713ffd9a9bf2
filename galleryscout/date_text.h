// The service's ISO-8601 formatter: UTC, "YYYY-MM-DDTHH:MM:SSZ", whole seconds.
#pragma once

#include <optional>
#include <string>

#include "galleryscout/photo_library.h"

namespace galleryscout {

class DateFormatter {
 public:
  // Absent for a moment that has no calendar date (not finite, or beyond any year).
  std::optional<std::string> format(photos::Seconds moment) const;
};

}  // namespace galleryscout
