// The two commands and the folder walk they share.
#pragma once

namespace shelfscan {

// Opens the selected folder, then each component below it in turn, never following a
// symbolic link at any of these steps. Returns the descriptor of the last folder opened;
// ends the process on any failure.
int source_dir(const char* path, int count, char* const* components);

// Prints one list line per entry of the folder that the components lead to.
void list(const char* source, int count, char* const* components);

// Checks the expected size and reviewed time, then streams the named photo.
void read(const char* source, const char* size, const char* mtime, int count,
          char* const* components, const char* name);

// Streams exactly `expected` bytes of the photo `name` in `folder` to standard output, after
// an MTIME line on standard error, and proves afterwards that the file did not change;
// ends the process with its message on any failure.
void read_file(int folder, const char* name, unsigned long long expected);

}  // namespace shelfscan
