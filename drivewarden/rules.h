// The rules every argument word passes, as pure predicates. The frame turns a refusal into
// its message and status; the fuzz targets call these directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace drivewarden {

// The longest single name, in bytes.
constexpr size_t kMaxNameLength = 255;

// One path component of 1 to 255 bytes, not "." or "..", without "/" and "\".
bool valid_name(const char* text);

// A complete decimal number as strtoull reads it (leading blanks and a sign allowed, no
// overflow, nothing after the digits). Sets errno to 0 before converting, as callers of
// strtoull must. Fills `value` only when the text is accepted.
bool parse_number(const char* text, uint64_t* value);

}  // namespace drivewarden
