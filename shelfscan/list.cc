// `list`: one line per folder entry, written as soon as the entry's status is known, so
// memory stays the same however many entries the folder holds.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "shelfscan/failure.h"
#include "shelfscan/list_line.h"
#include "shelfscan/shelfscan.h"

namespace shelfscan {

namespace {

bool is_dot_or_dot_dot(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// The first error of a failed write, kept to be reported once the listing ends.
int write_error = 0;

// The status is taken without following a link, so a link is described by itself.
void list_entry(int folder, const char* name) {
  char line[kListLineCapacity];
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
