// shelfscan's name rule and the size and time numbers of `read`, against an independent
// reading of them.
#include <stdint.h>
#include <stdlib.h>

#include "shelfscan/arguments.h"
#include "tests/harness/fuzz/decimal.h"
#include "tests/harness/fuzz/name_rule.h"
#include "tests/harness/fuzz/words.h"

namespace {

constexpr uint64_t kSizeLimit = 26214400;

void check_size(const std::string& text, const fuzz::Decimal& expected) {
  // A minus sign wraps modulo 2^64: "-1" becomes 2^64 - 1 and exceeds the limit, while
  // "-18446744073709551615" becomes 1 and is within it.
  uint64_t expected_value = expected.negative ? 0 - expected.magnitude : expected.magnitude;
  bool expected_accepted = expected.complete && !expected.overflow && expected_value <= kSizeLimit;
  unsigned long long value = 0;
  bool accepted = shelfscan::parse_size(text.c_str(), &value);
  if (accepted != expected_accepted) abort();
  if (accepted && value != expected_value) abort();
}

void check_time(const std::string& text, const fuzz::Decimal& expected) {
  // strtoll range: up to 2^63 - 1 upwards and 2^63 downwards.
  uint64_t bound = expected.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  // The bound is one larger downwards: a magnitude of 2^63 is accepted with a minus sign and
  // refused without one.
  bool expected_accepted = expected.complete && !expected.overflow && expected.magnitude <= bound;
  long long value = 0;
  bool accepted = shelfscan::parse_time(text.c_str(), &value);
  if (accepted != expected_accepted) abort();
  if (!accepted) return;
  // Compared as unsigned bits, because 2^63 cannot be held as a positive long long, while 0 - 2^63
  // in uint64_t is exactly the bit pattern of the lowest value.
  uint64_t expected_bits = expected.negative ? 0 - expected.magnitude : expected.magnitude;
  if (static_cast<uint64_t>(value) != expected_bits) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fuzz::first_word(data, size);
  if (shelfscan::valid_name(text.c_str()) != fuzz::expected_valid_name(text)) abort();
  // One reading of the word serves both number checks, so size and time are judged on the same
  // digits and sign.
  fuzz::Decimal expected = fuzz::read_decimal(text);
  check_size(text, expected);
  check_time(text, expected);
  return 0;
}
