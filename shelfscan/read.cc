// `read`: streams one reviewed photo, refusing a file that changed since the review or
// while it was being sent.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shelfscan/arguments.h"
#include "shelfscan/failure.h"
#include "shelfscan/file_status.h"
#include "shelfscan/shelfscan.h"

namespace shelfscan {

namespace {

constexpr size_t kTransferSize = 65536;

// The one buffer every photo passes through.
char transfer_buffer[kTransferSize];

int open_photo(int folder, const char* name) {
  if (!valid_name(name)) fail_message("invalid file name");
  // Non-blocking, so that a named pipe or a device cannot hold the open.
  int file = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (file < 0) fail_system("open photo");
  return file;
}

void require_reviewed(const struct stat& st, unsigned long long expected) {
  unsigned long long size = static_cast<unsigned long long>(st.st_size);
  bool as_reviewed = S_ISREG(st.st_mode) && size == expected && size >= 1 && size <= kSizeLimit;
  if (!as_reviewed) fail_message("Source changed since review. Review it again before publishing.");
  if (online_only(st))
    fail_message("Online-only photo. Download the original explicitly before publishing.");
}

void send_bytes(int file, unsigned long long expected) {
  unsigned long long remaining = expected;
  while (remaining > 0) {
    size_t want = remaining < kTransferSize ? static_cast<size_t>(remaining) : kTransferSize;
    ssize_t got = ::read(file, transfer_buffer, want);
    if (got == 0) errno = ENODATA;  // the file became shorter; say so rather than "Success"
    if (got <= 0) fail_system("read photo");
    size_t count = static_cast<size_t>(got);
    if (fwrite(transfer_buffer, 1, count, stdout) != count) fail_system("send photo");
    remaining -= count;
  }
}

void require_end_of_file(int file) {
  char extra;
  if (::read(file, &extra, 1) != 0) fail_message("Source grew while reading.");
}

void require_unchanged(int file, const struct stat& before) {
  struct stat after;
  bool same = fstat(file, &after) == 0 && after.st_dev == before.st_dev &&
              after.st_ino == before.st_ino && after.st_size == before.st_size &&
              mtime_ms(after) == mtime_ms(before);
  if (!same) fail_message("Source changed while reading.");
}

}  // namespace

void read(const char* source, const char* size, const char* mtime, int count,
          char* const* components, const char* name) {
  unsigned long long expected = 0;
  long long reviewed_time = 0;
  if (!parse_size(size, &expected)) fail_silently();
  // Only checked for form: the MTIME line reports the file's current time instead.
  if (!parse_time(mtime, &reviewed_time)) fail_silently();
  int folder = source_dir(source, count, components);
  read_file(folder, name, expected);
  close(folder);
}

void read_file(int folder, const char* name, unsigned long long expected) {
  int file = open_photo(folder, name);
  struct stat st;
  if (fstat(file, &st) != 0) fail_system("stat photo");
  require_reviewed(st, expected);
  // A refused MTIME line is the caller's to notice: without it the bytes are not taken.
  (void)fprintf(stderr, "MTIME %lld\n", static_cast<long long>(mtime_ms(st)));
  send_bytes(file, expected);
  require_end_of_file(file);
  require_unchanged(file, st);
  if (fflush(stdout) != 0) fail_system("flush photo");
  close(file);
}

}  // namespace shelfscan
