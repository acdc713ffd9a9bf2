// Removing or moving a file by name when only one particular file may go. Linux cannot
// unlink or rename through a descriptor, and a name checked and then used may name another
// process's file by then. So the name is first moved to a fresh name of the caller's own in
// the same folder (a rename that replaces nothing), the identity of what arrived there is
// checked, and only that file is unlinked or moved on; anything else goes back under its
// name without replacing what took the name meanwhile, or, failing that, stays under the
// fresh name, which is reported.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace support {

// A file-system object: its device and inode numbers.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

FileIdentity identityOf(const struct stat& info);

// True when `name` in `folder` is the regular file `identity` (a final link not followed).
bool namesFile(int folder, const std::string& name, FileIdentity identity);

// Renames without replacing anything: false (errno EEXIST) when `to` is taken.
bool renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to);

struct Placement {
  bool done = false;   // the file was removed or moved
  std::string leftAs;  // set when another file had to be left under this fresh name
};

// Removes `name` in `folder` when it is the regular file `identity`. `asidePrefix` starts
// the fresh name, saying whose it is ("moved-aside-by-photolib-").
Placement removeFileByIdentity(int folder, const std::string& name, FileIdentity identity,
                               const std::string& asidePrefix);

// Moves `name` in `folder` to `toName` in `toFolder` (same file system), replacing nothing,
// when it is the regular file `identity`. When `toName` is taken, the file stays as it was.
Placement moveFileByIdentity(int folder, const std::string& name, int toFolder,
                             const std::string& toName, FileIdentity identity,
                             const std::string& asidePrefix);

}  // namespace support
