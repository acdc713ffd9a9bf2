// A second, independent reading of decimal argument words, written from strtoull's and
// strtoll's documented rules in base 10 and the C locale, for the fuzz targets to compare
// the programs' own parsing against.
#pragma once

#include <stdint.h>

#include <string>

namespace fuzz {

struct Decimal {
  bool complete = false;  // blanks, a sign, one or more digits and nothing else
  bool negative = false;
  bool overflow = false;  // the digits do not fit in 64 unsigned bits
  uint64_t magnitude = 0;
};

inline bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline Decimal read_decimal(const std::string& text) {
  Decimal result;
  size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) result.negative = text[i++] == '-';
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    uint64_t times_ten = 0;
    if (__builtin_mul_overflow(result.magnitude, 10u, &times_ten) ||
        __builtin_add_overflow(times_ten, static_cast<uint64_t>(text[i] - '0'),
                               &result.magnitude)) {
      result.overflow = true;
    }
  }
  result.complete = digits > 0 && i == text.size();
  return result;
}

}  // namespace fuzz
