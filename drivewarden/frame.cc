/*
 * Formats messages and results into fixed stack buffers and writes them straight to descriptors 1
 * and 2, so no text is waiting in a stdio buffer when _exit skips the flush. The failure functions
 * end in fail or fail_error, which leave without running destructors or atexit handlers. The
 * argument checks rest on this: they return only after the rules have accepted the text, so their
 * callers need no error branch.
 */
#include "drivewarden/frame.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "drivewarden/rules.h"

namespace drivewarden {
namespace {

// Long enough for a context, an error description and two 255-byte names.
constexpr size_t kMessageSize = 1024;
// Three 20-digit numbers, two spaces and a newline.
constexpr size_t kIdentityLineSize = 80;
// The longest result word with its newline.
constexpr size_t kResultWordSize = 32;

// Writes what snprintf put into `buffer`, which may have cut the text short.
void write_formatted(int fd, const char* buffer, size_t capacity, int length) {
  if (length < 0) return;
  size_t size = static_cast<size_t>(length);
  // snprintf returns the length it wanted, not what fitted: 1500 for a 1024-byte buffer writes
  // 1023 bytes, without the terminator and with the final newline lost.
  write_all(fd, buffer, size < capacity ? size : capacity - 1);
}

}  // namespace

bool write_all(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;  // a write that makes no progress would otherwise loop for ever
      return false;
    }
    // After a write of 3 out of 10 bytes, the next round starts at the fourth byte with 7 to go.
    next += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void fail(const char* text) {
  char message[kMessageSize];
  int length = snprintf(message, sizeof message, "%s\n", text);
  write_formatted(2, message, sizeof message, length);
  _exit(2);
}

void fail_error(int error, const char* context) {
  char message[kMessageSize];
  int length = snprintf(message, sizeof message, "%s: %s\n", context, strerror(error));
  write_formatted(2, message, sizeof message, length);
  _exit(2);
}

// Reads errno on entry, so a caller must not make another call that could change it after the one
// that failed.
void fail_system(const char* context) { fail_error(errno, context); }

void fail_formatted(const char* format, ...) {
  char text[kMessageSize];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) text[0] = '\0';
  fail(text);
}

void name(const char* text) {
  if (!valid_name(text)) fail("invalid file name");
}

uint64_t number(const char* text) {
  uint64_t value = 0;
  if (!parse_number(text, &value)) fail("invalid identity");
  return value;
}

uint64_t device_number(const struct stat& status) { return static_cast<uint64_t>(status.st_dev); }

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void output_identity(const struct stat& status) {
  char line[kIdentityLineSize];
  int length = snprintf(line, sizeof line, "%llu %llu %llu\n",
                        static_cast<unsigned long long>(device_number(status)),
                        static_cast<unsigned long long>(status.st_ino),
                        static_cast<unsigned long long>(status.st_size));
  // Three 20-digit numbers, two spaces and a newline take at most 63 bytes, so the line is never
  // cut and the length needs no clamping.
  if (!write_all(1, line, static_cast<size_t>(length))) fail_system("flush result");
}

void output_word(const char* word) {
  char line[kResultWordSize];
  int length = snprintf(line, sizeof line, "%s\n", word);
  write_formatted(1, line, sizeof line, length);
}

}  // namespace drivewarden
