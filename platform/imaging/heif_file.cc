/*
 * Feeds a borrowed descriptor to libheif through callbacks that use pread at a position kept in
 * HeifFile. Opening fixes the file's size, which bounds seeks and size queries, then parses
 * through those callbacks. The descriptor must stay open as long as the context may read.
 */
#include "platform/imaging/heif_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace imaging {
namespace {

std::int64_t positionOf(void* data) { return static_cast<HeifFile*>(data)->position; }

int readFile(void* out, size_t size, void* data) {
  auto* file = static_cast<HeifFile*>(data);
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    ssize_t got = ::pread(file->fd, bytes, size, file->position);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before all the bytes asked for had come, which is a failure:
    // libheif expects them all.
    if (got <= 0) return -1;
    file->position += got;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return 0;
}

int seekFile(std::int64_t position, void* data) {
  auto* file = static_cast<HeifFile*>(data);
  if (position < 0 || position > file->size) return -1;
  file->position = position;
  return 0;
}

// The size is fixed at opening, so nothing is ever waited for.
heif_reader_grow_status waitForSize(std::int64_t target, void* data) {
  return target <= static_cast<HeifFile*>(data)->size ? heif_reader_grow_status_size_reached
                                                      : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader{1, positionOf, readFile, seekFile, waitForSize};

}  // namespace

std::unique_ptr<HeifFile> openHeifFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  auto file = std::make_unique<HeifFile>();
  file->fd = fd;
  file->size = static_cast<std::int64_t>(info.st_size);
  file->context.reset(heif_context_alloc());
  // The context keeps the address of this heap-held state, which stays put when the unique_ptr is
  // moved.
  if (!file->context ||
      heif_context_read_from_reader(file->context.get(), &kReader, file.get(), nullptr).code !=
          heif_error_Ok)
    return nullptr;
  return file;
}

HeifHandle primaryPicture(const HeifFile& file) {
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(file.context.get(), &primary).code != heif_error_Ok)
    return nullptr;
  return HeifHandle(primary);
}

}  // namespace imaging
