// The list line: kind letter, name in hex, size, modification time in milliseconds and the
// online-only flag, separated by tabs and ended by a newline.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <sys/stat.h>

namespace shelfscan {

// Room for the longest line: a 256-byte name as hex plus the fixed fields.
constexpr size_t kListLineCapacity = 2 * sizeof(dirent::d_name) + 64;

// Writes the line for the entry `name` into `line` (kListLineCapacity bytes) and returns
// its length. `status` is null when the entry's status was unavailable: an "X" line.
size_t format_line(char* line, const char* name, const struct stat* status);

}  // namespace shelfscan
