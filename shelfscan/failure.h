// Every failure ends the process at once with status 2, after at most one message on
// standard error. Output already written stays written; the caller ignores it.
#pragma once

namespace shelfscan {

// Writes `text` and a newline to standard error.
[[noreturn]] void fail_message(const char* text);

// Writes "context: <description of errno>" and a newline, as perror does.
[[noreturn]] void fail_system(const char* context);

// Writes nothing: malformed arguments end the run without a word.
[[noreturn]] void fail_silently();

}  // namespace shelfscan
