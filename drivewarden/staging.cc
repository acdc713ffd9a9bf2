// stage and publish: a file is written under a stage name, then moved to its final name
// in one step that never replaces an existing entry.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivewarden/commands.h"
#include "drivewarden/frame.h"

namespace drivewarden {

void regular_at(struct stat* status, int dir, const char* entry, const char* dev, const char* ino) {
  name(entry);
  // Only examined, never read: O_NONBLOCK keeps a named pipe or device from making the
  // open wait.
  int fd = openat(dir, entry, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) fail_system("open file");
  if (fstat(fd, status) != 0) fail_system("stat file");
  close(fd);
  const char* changed = "file identity changed";
  if (!S_ISREG(status->st_mode)) fail(changed);
  if (device_number(*status) != number(dev)) fail(changed);
  if (status->st_ino != number(ino)) fail(changed);
}

void exclusive_fail(const char* context) {
  int error = errno;
  bool unsupported = error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
  if (!unsupported) fail_error(error, context);
  char sentence[512];
  snprintf(sentence, sizeof sentence,
           "This drive refused safe exclusive file placement (%s). Choose another Photo Drive; "
           "no overwrite fallback was used.",
           strerror(error));
  fail(sentence);
}

void run_stage(int target, char** args) {
  const char* stage = args[0];
  name(stage);
  int fd = openat(target, stage, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) fail_system("create stage");
  copy_stdin(fd);
  struct stat status;
  if (fstat(fd, &status) != 0) fail_system("stat stage");
  close(fd);
  output_identity(status);
}

void run_publish(int target, char** args) {
  const char* stage = args[0];
  const char* dev = args[1];
  const char* ino = args[2];
  const char* final_name = args[3];
  struct stat status;
  regular_at(&status, target, stage, dev, ino);
  name(final_name);
  if (status.st_size <= 0 || status.st_nlink != 1) fail("stage changed");
  if (renameat2(target, stage, target, final_name, RENAME_NOREPLACE) != 0) {
    exclusive_fail("publish stage");
  }
  output_word("published");
}

}  // namespace drivewarden
