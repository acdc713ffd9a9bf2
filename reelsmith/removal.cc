#include "reelsmith/removal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace reelsmith {
namespace {

constexpr int kAsideTries = 8;

// "moved-aside-by-reelsmith-" and 16 random hexadecimal digits: fresh, and telling anyone
// who finds a file left under it where it came from.
std::string asideName() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    random ^=
        static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::time(nullptr));
  constexpr std::size_t kHexDigits = 16;  // 64 random bits
  char digits[kHexDigits + 1];
  (void)std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(random));
  return std::string("moved-aside-by-reelsmith-") + digits;
}

bool renameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system that cannot rename exclusively: the aside names are random, so a plain
  // rename to a free one replaces nothing either. Back under the old name it may, so
  // there only a free name is taken.
  struct stat taken;
  if (::fstatat(folder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

bool isFile(int folder, const std::string& name, media::FileIdentity identity) {
  struct stat info;
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == identity.device &&
         static_cast<std::uint64_t>(info.st_ino) == identity.inode;
}

}  // namespace

Removal removeFileByIdentity(int folder, const std::string& name, media::FileIdentity identity) {
  Removal removal;
  // Cheap first look: most of the time the name holds nothing or plainly another file.
  if (!isFile(folder, name, identity)) return removal;
  std::string aside;
  for (int i = 0;; ++i) {
    aside = asideName();
    if (renameNoReplace(folder, name, aside)) break;
    if (errno != EEXIST || i + 1 == kAsideTries) return removal;
  }
  if (isFile(folder, aside, identity)) {
    removal.removed = ::unlinkat(folder, aside.c_str(), 0) == 0;
    return removal;
  }
  if (!renameNoReplace(folder, aside, name)) removal.leftAs = aside;
  return removal;
}

std::string leftAsideMessage(const std::string& name, const std::string& leftAs) {
  return "Another file took the place of \u201C" + name +
         "\u201D while the unfinished movie was being removed; it was left as \u201C" + leftAs +
         "\u201D in the same folder.";
}

}  // namespace reelsmith
