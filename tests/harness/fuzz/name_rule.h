// The single-name rule, restated byte by byte for the fuzz targets to compare against.
#pragma once

#include <string>

namespace fuzz {

inline bool expected_valid_name(const std::string& text) {
  if (text.empty() || text.size() > 255 || text == "." || text == "..") return false;
  for (char c : text) {
    if (c == '/' || c == '\\') return false;
  }
  return true;
}

}  // namespace fuzz
