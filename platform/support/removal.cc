/*
 * Removes or moves a file by name only when the name holds the expected device and inode. Both
 * operations first go through takeAside, which renames the file to a random name and checks it
 * again there; the unlink or final rename then acts on that name. Every rename goes through
 * renameNoReplace, whose errno tells takeAside whether another name is worth trying.
 */
#include "platform/support/removal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

namespace support {
namespace {

constexpr int kAsideTries = 8;

std::string asideName(const std::string& prefix) {
  std::uint64_t random = 0;
  // Without random bytes, the process number fills the upper 32 bits and the time is mixed into
  // the lower ones; a clash is still caught by the exclusive rename.
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    random = static_cast<std::uint64_t>(::getpid()) << 32 ^
             static_cast<std::uint64_t>(std::time(nullptr));
  constexpr std::size_t kHexDigits = 16;  // 64 random bits
  char digits[kHexDigits + 1];
  (void)std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return prefix + digits;
}

// Moves `name` to a fresh name in the same folder; returns that name when what arrived
// there is `identity`. Anything else goes back, or stays aside (in leftAs).
std::optional<std::string> takeAside(int folder, const std::string& name, FileIdentity identity,
                                     const std::string& prefix, Placement& placement) {
  // Spares a file that is plainly another one from being moved at all. The name may change hands
  // right after, so the check after the rename decides.
  if (!namesFile(folder, name, identity)) return std::nullopt;
  std::string aside;
  for (int i = 0;; ++i) {
    aside = asideName(prefix);
    if (renameNoReplace(folder, name, folder, aside)) break;
    // Only a taken name is worth another try, eight in all; on any other error the file still has
    // its old name.
    if (errno != EEXIST || i + 1 == kAsideTries) return std::nullopt;
  }
  if (namesFile(folder, aside, identity)) return aside;
  if (!renameNoReplace(folder, aside, folder, name)) placement.leftAs = aside;
  return std::nullopt;
}

}  // namespace

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool namesFile(int folder, const std::string& name, FileIdentity identity) {
  struct stat info;
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == identity.device &&
         static_cast<std::uint64_t>(info.st_ino) == identity.inode;
}

bool renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // These errors mean that the exclusive rename is not supported here; others, such as EEXIST, are
  // final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system that cannot rename exclusively: only a free name is taken.
  struct stat taken;
  if (::fstatat(toFolder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    // Reports a taken name as renameat2 would, so takeAside tries another on this path too.
    errno = EEXIST;
    return false;
  }
  return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

Placement removeFileByIdentity(int folder, const std::string& name, FileIdentity identity,
                               const std::string& asidePrefix) {
  Placement placement;
  if (std::optional<std::string> aside = takeAside(folder, name, identity, asidePrefix, placement))
    placement.done = ::unlinkat(folder, aside->c_str(), 0) == 0;
  return placement;
}

Placement moveFileByIdentity(int folder, const std::string& name, int toFolder,
                             const std::string& toName, FileIdentity identity,
                             const std::string& asidePrefix) {
  Placement placement;
  std::optional<std::string> aside = takeAside(folder, name, identity, asidePrefix, placement);
  if (!aside) return placement;
  if (renameNoReplace(folder, *aside, toFolder, toName)) {
    placement.done = true;
    return placement;
  }
  // Putting the file back may overwrite errno, and the caller should see why the move itself
  // failed, such as EEXIST for a taken toName.
  const int error = errno;
  if (!renameNoReplace(folder, *aside, folder, name)) placement.leftAs = *aside;
  errno = error;
  return placement;
}

}  // namespace support
