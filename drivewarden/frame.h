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

// Writes a fixed message with names filled in by printf's rules, and a newline.
[[noreturn]] void fail_formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Permission bits of what the tool creates: owner only.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

// The three helpers every command uses. Each one either returns with the checked value or
// ENDS THE PROCESS with its message and status 2, through the [[noreturn]] fail and
// fail_system above: code after a call may take the name, number or printed line as good.

// Returns only when `text` is one path component of 1 to 255 bytes, not "." or "..",
// without "/" and "\"; otherwise ends the process with "invalid file name".
void name(const char* text);

// The value of a complete decimal number argument, as strtoull reads it; otherwise ends
// the process with "invalid identity".
uint64_t number(const char* text);

// Prints "dev ino size" and a newline at once; ends the process with "flush result" when
// that cannot be written.
void output_identity(const struct stat& status);

// Device numbers are compared and printed as unsigned 64-bit values.
uint64_t device_number(const struct stat& status);

// Whether two status records describe the same object (device and inode).
bool same_object(const struct stat& a, const struct stat& b);

// Prints a result word and a newline. The caller trusts the result only when it arrives
// and the status is 0, so a failed write changes nothing.
void output_word(const char* word);

}  // namespace drivewarden
