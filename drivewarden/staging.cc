// stage and publish: a file is written under a stage name, then moved to its final name
// in one step that never replaces an existing entry.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat, renameat2
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivewarden/commands.h"
#include "drivewarden/frame.h"

namespace drivewarden {

int regular_at(struct stat* status, int dir, const char* entry, const char* dev, const char* ino) {
  name(entry);
  // Only examined, never read: O_NONBLOCK keeps a named pipe or device from making the
  // open wait.
  int fd = openat(dir, entry, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) fail_system("open file");
  if (fstat(fd, status) != 0) fail_system("stat file");
  const char* changed = "file identity changed";
  if (!S_ISREG(status->st_mode)) fail(changed);
  if (device_number(*status) != number(dev)) fail(changed);
  if (status->st_ino != number(ino)) fail(changed);
  // Kept open: while it is, the inode cannot be freed and handed to another file, so an
  // identity compared later still means this file.
  return fd;
}

void exclusive_fail(const char* context) {
  int error = errno;
  bool unsupported = error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
  if (!unsupported) fail_error(error, context);
  fail_formatted(
      "This drive refused safe exclusive file placement (%s). Choose another Photo Drive; no "
      "overwrite fallback was used.",
      strerror(error));
}

bool move_back(int target, const char* final_name, const char* back_name, const char* context) {
  if (renameat2(target, final_name, target, back_name, RENAME_NOREPLACE) != 0) return false;
  if (fsync(target) != 0) fail_system(context);
  return true;
}

void run_stage(int target, char** args) {
  const char* stage = args[0];
  name(stage);
  int fd = openat(target, stage, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kFileMode);
  if (fd < 0) fail_system("create stage");
  copy_stdin(fd);
  struct stat status;
  if (fstat(fd, &status) != 0) fail_system("stat stage");
  // The identity line is the caller's handle for the file under the stage name: another
  // process may have moved the file away while the input was read.
  struct stat named;
  bool named_ok = fstatat(target, stage, &named, AT_SYMLINK_NOFOLLOW) == 0;
  if (!named_ok && errno != ENOENT) fail_system("stat stage");
  if (!named_ok || !same_object(named, status)) fail("stage changed");
  close(fd);
  output_identity(status);
}

namespace {

// The stage name was swapped between the check and the move, so another file reached the
// final name. It goes back to the stage name, which never replaces anything; where that
// name is taken again it stays, and the message says so.
[[noreturn]] void take_back(int target, const char* final_name, const char* stage) {
  if (!move_back(target, final_name, stage, "publish stage")) {
    fail_formatted(
        "Publish conflict. Another file reached %s and could not be moved back; nothing was "
        "published.",
        final_name);
  }
  // As if the check had seen the other file: the stage name holds it, the final name is free.
  fail("file identity changed");
}

}  // namespace

void run_publish(int target, char** args) {
  const char* stage = args[0];
  const char* dev = args[1];
  const char* ino = args[2];
  const char* final_name = args[3];
  struct stat status;
  int fd = regular_at(&status, target, stage, dev, ino);
  name(final_name);
  if (status.st_size <= 0 || status.st_nlink != 1) fail("stage changed");
  if (renameat2(target, stage, target, final_name, RENAME_NOREPLACE) != 0) {
    exclusive_fail("publish stage");
  }
  // The rename goes by name: "published" only when it moved the file that was checked.
  struct stat arrived;
  if (fstatat(target, final_name, &arrived, AT_SYMLINK_NOFOLLOW) != 0) {
    // Unexamined is unchecked: whatever is there goes back, so that a failed publish leaves
    // the final name free.
    int error = errno;
    if (error != ENOENT) (void)renameat2(target, final_name, target, stage, RENAME_NOREPLACE);
    fail_error(error, "publish stage");
  }
  if (!same_object(arrived, status)) take_back(target, final_name, stage);
  close(fd);
  output_word("published");
}

}  // namespace drivewarden
