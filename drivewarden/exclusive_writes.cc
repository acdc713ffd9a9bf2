// mkdir and atomic: an import folder and a receipt directly inside the target, plus the
// durable copy of standard input that every writing command uses.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat, renameat2
#include <sys/stat.h>
#include <unistd.h>

#include "drivewarden/commands.h"
#include "drivewarden/frame.h"

namespace drivewarden {
namespace {

// The one unit of every read; memory use does not depend on the input's size.
constexpr size_t kCopyBufferSize = 65536;
char copy_buffer[kCopyBufferSize];

}  // namespace

void copy_stdin(int fd) {
  for (;;) {
    ssize_t got = read(0, copy_buffer, kCopyBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_system("read stream");
    if (got == 0) break;
    if (!write_all(fd, copy_buffer, static_cast<size_t>(got))) fail_system("write file");
  }
  if (fsync(fd) != 0) fail_system("sync file");
}

void run_mkdir(int target, char** args) {
  const char* folder = args[0];
  name(folder);
  int made_error = 0;
  if (mkdirat(target, folder, kDirectoryMode) != 0) {
    made_error = errno;
    if (made_error != EEXIST) fail_system("create import directory");
  }
  struct stat status;
  if (fstatat(target, folder, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_system("check import directory");
  }
  // A file or link under the name: report why the folder could not be made.
  if (!S_ISDIR(status.st_mode)) {
    fail_error(made_error != 0 ? made_error : ENOTDIR, "check import directory");
  }
  output_identity(status);
}

namespace {

// Another file reached the receipt name in place of the one written. It goes back to the
// temporary name, which never replaces anything; where that name is taken again it stays,
// and the message says so.
[[noreturn]] void take_back(int target, const char* final_name, const char* temporary) {
  if (!move_back(target, final_name, temporary, "publish receipt")) {
    fail_formatted(
        "Receipt conflict. Another file reached %s and could not be moved back; no receipt was "
        "saved.",
        final_name);
  }
  fail_formatted(
      "Receipt conflict. Another file reached %s and was moved back to %s; no receipt was saved.",
      final_name, temporary);
}

}  // namespace

void run_atomic(int target, char** args) {
  const char* temporary = args[0];
  const char* final_name = args[1];
  name(temporary);
  name(final_name);
  int fd = openat(target, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kFileMode);
  if (fd < 0) fail_system("create receipt temporary");
  copy_stdin(fd);
  struct stat written;
  if (fstat(fd, &written) != 0) fail_system("publish receipt");
  // The rename goes by name, and the temporary may have been moved away or replaced while
  // the input was read. Check first, so that another file is refused before it replaces
  // the receipt; then check what arrived, for a swap between the check and the rename.
  struct stat named;
  if (fstatat(target, temporary, &named, AT_SYMLINK_NOFOLLOW) != 0) fail_system("publish receipt");
  if (!same_object(named, written)) fail("file identity changed");
  // The content is on stable storage before the rename, and the rename before "saved".
  if (renameat(target, temporary, target, final_name) != 0) fail_system("publish receipt");
  struct stat arrived;
  if (fstatat(target, final_name, &arrived, AT_SYMLINK_NOFOLLOW) != 0) {
    fail_system("publish receipt");
  }
  if (!same_object(arrived, written)) take_back(target, final_name, temporary);
  if (fsync(target) != 0) fail_system("publish receipt");
  close(fd);
  output_word("saved");
}

}  // namespace drivewarden
