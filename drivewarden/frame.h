// What every command shares: checked names and numbers, identity lines, result words and
// the two forms of failure message. Every failure ends the process at once with status 2.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

namespace drivewarden {

// Writes all `size` bytes, resuming after partial writes; false with errno set otherwise.
bool write_all(int fd, const void* data, size_t size);

// Writes `text` and a newline to standard error.
[[noreturn]] void fail(const char* text);

// Writes "context: <description of errno>" and a newline, the form perror writes.
[[noreturn]] void fail_system(const char* context);

// The same, for an error number that is not (or no longer) in errno.
[[noreturn]] void fail_error(int error, const char* context);

// Ends the run with "invalid file name" unless `text` is one path component of 1 to 255
// bytes, not "." or "..", without "/" and "\".
void name(const char* text);

// The value of a complete decimal number argument, as strtoull reads it; ends the run
// with "invalid identity" otherwise.
uint64_t number(const char* text);

// Device numbers are compared and printed as unsigned 64-bit values.
uint64_t device_number(const struct stat& status);

// Prints "dev ino size" and a newline at once; ends the run if that cannot be written.
void output_identity(const struct stat& status);

// Prints a result word and a newline. The caller trusts the result only when it arrives
// and the status is 0, so a failed write changes nothing.
void output_word(const char* word);

}  // namespace drivewarden
