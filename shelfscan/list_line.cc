/*
 * Turns one folder entry into a tab-separated line of kind, name in hex, size, modification time
 * and online-only flag. Each put_ helper writes at `out` and returns the place after its last
 * byte, so format_line chains them. No null byte is added: the caller needs the returned length,
 * and its buffer must have room for the longest line.
 */
#include "shelfscan/list_line.h"

#include <string.h>

#include "shelfscan/file_status.h"

namespace shelfscan {
namespace {

// Sockets, pipes and devices all come out as 'O'.
char kind_letter(mode_t mode) {
  if (S_ISDIR(mode)) return 'D';
  if (S_ISREG(mode)) return 'F';
  if (S_ISLNK(mode)) return 'L';
  return 'O';
}

char* put_char(char* out, char c) {
  *out = c;
  return out + 1;
}

// Every byte as two lowercase hex digits, so any name survives the line format intact.
char* put_hex_name(char* out, const char* name) {
  static const char kDigits[] = "0123456789abcdef";
  constexpr unsigned kHalfBits = 4;
  constexpr unsigned kLowHalf = 0x0f;
  // Bounded by the size of d_name; "a b" becomes 612062, two digits a byte.
  size_t length = strnlen(name, sizeof(dirent::d_name));
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(name[i]);
    *out++ = kDigits[byte >> kHalfBits];
    *out++ = kDigits[byte & kLowHalf];
  }
  return out;
}

char* put_unsigned(char* out, unsigned long long value) {
  constexpr int kMaxDigits = 20;  // of 2^64 - 1
  char digits[kMaxDigits];
  int n = 0;
  // Runs at least once, so 0 gives "0". 307 is stored as 7, 0, 3 and then copied backwards.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* put_signed(char* out, long long value) {
  if (value >= 0) return put_unsigned(out, static_cast<unsigned long long>(value));
  *out++ = '-';
  // Negating in unsigned arithmetic also covers the most negative value.
  return put_unsigned(out, 0ull - static_cast<unsigned long long>(value));
}

}  // namespace

// With a null `st` the name is still reported: "a" gives X, 61, 0, 0, 0.
size_t format_line(char* line, const char* name, const struct stat* st) {
  char* out = line;
  out = put_char(out, st ? kind_letter(st->st_mode) : 'X');
  out = put_char(out, '\t');
  out = put_hex_name(out, name);
  out = put_char(out, '\t');
  out = put_unsigned(out, st ? static_cast<unsigned long long>(st->st_size) : 0);
  out = put_char(out, '\t');
  out = put_signed(out, st ? mtime_ms(*st) : 0);
  out = put_char(out, '\t');
  out = put_char(out, st && online_only(*st) ? '1' : '0');
  out = put_char(out, '\n');
  return static_cast<size_t>(out - line);
}

}  // namespace shelfscan
