// The rules for the argument words, as pure predicates: which command runs, single names,
// and the numbers of `read`. main turns a refusal into its message or silence.
#pragma once

namespace shelfscan {

// No photo larger than 25 MiB is ever streamed.
constexpr unsigned long long kSizeLimit = 26214400;

// The longest single name, in bytes.
constexpr unsigned kMaxNameLength = 255;

// Where the words of the command lines stand: `list source [components...]` and
// `read source size mtime [components...] name`.
enum Word { kCommandWord = 1, kSourceWord, kSizeWord, kMtimeWord, kFirstReadComponent };
constexpr int kFirstListComponent = kSourceWord + 1;
// The shortest command lines: a command and its source; `read` with a name and no
// components.
constexpr int kSmallestCommandLine = kSourceWord + 1;
constexpr int kSmallestReadLine = kFirstReadComponent + 1;

enum class Mode {
  usage,    // fewer than 3 words
  list,     // "list source [components...]"
  read,     // "read source size mtime [components...] name"
  unknown,  // anything else, which ends silently
};

Mode choose_mode(int argc, const char* const* argv);

// True for a single path component: 1 to 255 bytes, not "." or "..", no "/" or "\".
bool valid_name(const char* name);

// The expected size of `read`: a complete decimal number of at most 25 MiB, as strtoull
// reads it. Fills `value` only when the text is accepted.
bool parse_size(const char* text, unsigned long long* value);

// The reviewed time of `read`: a complete signed decimal number, as strtoll reads it.
bool parse_time(const char* text, long long* value);

}  // namespace shelfscan
