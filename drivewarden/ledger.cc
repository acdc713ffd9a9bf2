// append and truncate: a ledger that only grows by whole appends and is cut back only
// while it is still the ledger the caller measured.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivewarden/commands.h"
#include "drivewarden/frame.h"

namespace drivewarden {

void run_append(int target, char** args) {
  const char* ledger = args[0];
  name(ledger);
  // O_NONBLOCK: a named pipe under the ledger's name must not make the open wait for a
  // reader. It changes nothing for a regular file.
  int fd =
      openat(target, ledger, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, kFileMode);
  if (fd < 0) fail_system("open ledger");
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
    fail("ledger is linked or invalid");
  }
  copy_stdin(fd);
  // "appended" is about the ledger under its name: while the input was read another process
  // may have moved it away, put something else under the name or given it a second name.
  struct stat named;
  if (fstat(fd, &status) != 0 || status.st_nlink != 1 ||
      fstatat(target, ledger, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_object(named, status)) {
    fail("ledger is linked or invalid");
  }
  close(fd);
  output_word("appended");
}

void run_truncate(int target, char** args) {
  const char* ledger = args[0];
  const char* dev = args[1];
  const char* ino = args[2];
  const char* length = args[3];
  name(ledger);
  int fd = openat(target, ledger, O_RDWR | O_NOFOLLOW);
  if (fd < 0) fail_system("open ledger for repair");
  // Each number is converted only when its check is reached.
  struct stat status;
  const char* changed = "ledger changed during repair";
  if (fstat(fd, &status) != 0) fail(changed);
  if (!S_ISREG(status.st_mode)) fail(changed);
  if (status.st_nlink != 1) fail(changed);
  if (device_number(status) != number(dev)) fail(changed);
  if (status.st_ino != number(ino)) fail(changed);
  uint64_t repaired = number(length);
  if (static_cast<uint64_t>(status.st_size) < repaired) fail(changed);
  if (ftruncate(fd, static_cast<off_t>(repaired)) != 0) fail_system("repair ledger");
  if (fsync(fd) != 0) fail_system("repair ledger");
  close(fd);
  output_word("truncated");
}

}  // namespace drivewarden
