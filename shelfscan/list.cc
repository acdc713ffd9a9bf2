// `list`: one line per folder entry, written as soon as the entry's status is known, so
// memory stays the same however many entries the folder holds.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "shelfscan/failure.h"
#include "shelfscan/file_status.h"
#include "shelfscan/shelfscan.h"

namespace shelfscan {

namespace {

// Room for the longest line: a 256-byte name as hex plus the fixed fields.
constexpr size_t kLineCapacity = 2 * sizeof(dirent::d_name) + 64;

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
  size_t length = strnlen(name, sizeof(dirent::d_name));
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(name[i]);
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0f];
  }
  return out;
}

char* put_unsigned(char* out, unsigned long long value) {
  char digits[20];
  int n = 0;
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

bool is_dot_or_dot_dot(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// The first error of a failed write, kept to be reported once the listing ends.
int write_error = 0;

// The status is taken without following a link, so a link is described by itself.
void list_entry(int folder, const char* name) {
  char line[kLineCapacity];
  struct stat st;
  bool known = fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  size_t length = format_line(line, name, known ? &st : nullptr);
  if (fwrite(line, 1, length, stdout) != length && write_error == 0) write_error = errno;
}

// Without this check a listing cut short by a full disk or a closed pipe would still
// end with status 0, and the caller would take it as complete.
void finish_output() {
  if (fflush(stdout) != 0) fail_system("write listing");
  if (write_error != 0) {
    errno = write_error;
    fail_system("write listing");
  }
}

}  // namespace

void list(const char* source, int count, char* const* components) {
  int folder = source_dir(source, count, components);
  DIR* stream = fdopendir(folder);
  if (!stream) fail_system("list folder");
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(stream);
    if (!entry) break;
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    list_entry(folder, entry->d_name);
  }
  if (errno != 0) fail_system("read folder");
  if (closedir(stream) != 0) fail_system("close folder");
  finish_output();
}

}  // namespace shelfscan
