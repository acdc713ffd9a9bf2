/*
 * Judges argument text and reports only through return values, leaving messages and exits to the
 * caller.
 */
#include "drivewarden/rules.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace drivewarden {

bool valid_name(const char* text) {
  size_t length = strlen(text);
  return length >= 1 && length <= kMaxNameLength && strcmp(text, ".") != 0 &&
         strcmp(text, "..") != 0 && strpbrk(text, "/\\") == nullptr;
}

bool parse_number(const char* text, uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long converted = strtoull(text, &end, 10);
  // strtoull turns empty text into 0 without an error, hence the first test; "12x" stops at x and
  // fails the last.
  if (*text == '\0' || errno != 0 || *end != '\0') return false;
  *value = converted;
  return true;
}

}  // namespace drivewarden
