/*
 * Checks the command-line words by comparison and full-text conversion, answering with a mode or a
 * bool and printing nothing itself.
 */
#include "shelfscan/arguments.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace shelfscan {
Mode choose_mode(int argc, const char* const* argv) {
  if (argc < kSmallestCommandLine) return Mode::usage;
  if (strcmp(argv[kCommandWord], "list") == 0) return Mode::list;
  // `read` needs at least 6 words counting the program's; with 5 it becomes unknown, not usage.
  if (strcmp(argv[kCommandWord], "read") == 0 && argc >= kSmallestReadLine) return Mode::read;
  return Mode::unknown;
}

bool valid_name(const char* name) {
  size_t length = strlen(name);
  if (length < 1 || length > kMaxNameLength) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return strpbrk(name, "/\\") == nullptr;
}

bool parse_size(const char* text, unsigned long long* value) {
  char* end = nullptr;
  // Overflow shows only in errno, which a successful conversion leaves alone, so it is cleared
  // first.
  errno = 0;
  unsigned long long converted = strtoull(text, &end, 10);
  // 26214400 passes and 26214401 does not; "12x" stops at the x.
  if (errno != 0 || *text == '\0' || *end != '\0' || converted > kSizeLimit) return false;
  *value = converted;
  return true;
}

bool parse_time(const char* text, long long* value) {
  char* end = nullptr;
  errno = 0;
  long long converted = strtoll(text, &end, 10);
  if (errno != 0 || *text == '\0' || *end != '\0') return false;
  *value = converted;
  return true;
}

}  // namespace shelfscan
