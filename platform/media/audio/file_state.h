// What a file's metadata says of its content: a later look that finds the same state finds
// the same content. Any write or rename changes the change time, which nobody can set back;
// but file times come from a coarse clock (two seconds on FAT drives), so a file changed
// this recently is not trusted to show its next change.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace media {

struct FileState {
  bool known = false;  // read, and not changed too recently to be trusted
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0, changed = 0;  // in nanoseconds
  bool operator==(const FileState&) const = default;
};

// Of the file `path` names now, links followed, as opening it would.
FileState fileStateOf(const std::string& path);

}  // namespace media
