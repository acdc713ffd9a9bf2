// drivewarden's name and number rules against an independent reading of them.
#include <stdlib.h>

#include "drivewarden/rules.h"
#include "tests/harness/fuzz/decimal.h"
#include "tests/harness/fuzz/name_rule.h"
#include "tests/harness/fuzz/words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fuzz::first_word(data, size);

  if (drivewarden::valid_name(text.c_str()) != fuzz::expected_valid_name(text)) abort();

  fuzz::Decimal expected = fuzz::read_decimal(text);
  uint64_t value = 0;
  bool accepted = drivewarden::parse_number(text.c_str(), &value);
  if (accepted != (expected.complete && !expected.overflow)) abort();
  // A minus sign negates modulo 2^64, as strtoull does.
  uint64_t expected_value = expected.negative ? 0 - expected.magnitude : expected.magnitude;
  if (accepted && value != expected_value) abort();
  return 0;
}
