/*
 * Gives FFmpeg reading, writing and seeking over a file descriptor, and identifies files by device
 * and inode. descriptorIo() allocates a Cursor that the I/O context carries as its opaque pointer;
 * readAt, writeAt and seekTo work on it, and DescriptorIoFree deletes it with the context. Since
 * pread and pwrite take an explicit offset, the descriptor's own file position is neither used nor
 * moved.
 */
#include "platform/media/descriptor_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/support/removal.h"

namespace media {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// Each I/O context has its own position over the shared descriptor: the faststart pass
// reads ahead of where it writes, and readers of one source never move each other.
struct Cursor {
  int fd = -1;
  std::int64_t position = 0;
};

int readAt(void* opaque, std::uint8_t* buffer, int size) {
  auto* cursor = static_cast<Cursor*>(opaque);
  for (;;) {
    ssize_t got = ::pread(cursor->fd, buffer, static_cast<std::size_t>(size), cursor->position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AVERROR(errno);
    // FFmpeg expects AVERROR_EOF, not 0, at the end of the file.
    if (got == 0) return AVERROR_EOF;
    cursor->position += got;
    return static_cast<int>(got);
  }
}

// pwrite may take only part of the buffer, so this goes on until all of it is written. A 0 becomes
// an error, as the loop might otherwise never end.
int writeAt(void* opaque, std::uint8_t* buffer, int size) {
  auto* cursor = static_cast<Cursor*>(opaque);
  int left = size;
  while (left > 0) {
    ssize_t put = ::pwrite(cursor->fd, buffer, static_cast<std::size_t>(left), cursor->position);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return AVERROR(errno);
    if (put == 0) return AVERROR(EIO);
    cursor->position += put;
    buffer += put;
    left -= static_cast<int>(put);
  }
  return size;
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  auto* cursor = static_cast<Cursor*>(opaque);
  struct stat info;
  // A size query returns before the position is touched.
  if (whence & AVSEEK_SIZE) {
    if (::fstat(cursor->fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = cursor->position;
      break;
    case SEEK_END:
      if (::fstat(cursor->fd, &info) != 0) return AVERROR(errno);
      base = info.st_size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // base is never negative, so the subtraction cannot overflow. From position 100, SEEK_CUR with
  // -30 gives 70, and with -101 fails, leaving the position at 100.
  if (offset > INT64_MAX - base || base + offset < 0) return AVERROR(EINVAL);
  cursor->position = base + offset;
  return cursor->position;
}

}  // namespace

// Leaves the descriptor open and flushes nothing, so a writer has to flush first.
void handles::DescriptorIoFree::operator()(AVIOContext* io) const {
  if (io == nullptr) return;
  delete static_cast<Cursor*>(io->opaque);
  // FFmpeg may have replaced the buffer while reading: the current one goes.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

DescriptorIoRef descriptorIo(int fd, bool writable) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return nullptr;
  auto* cursor = new Cursor{fd, 0};
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, writable ? 1 : 0, cursor, readAt,
                                       writable ? writeAt : nullptr, seekTo);
  // Without a context nothing owns the cursor and the buffer, so both are freed here; the result
  // is then null.
  if (io == nullptr) {
    delete cursor;
    av_free(buffer);
  }
  return DescriptorIoRef(io);
}

int descriptorOf(AVIOContext* io) { return static_cast<Cursor*>(io->opaque)->fd; }

bool namesFile(const std::string& path, int fd) {
  struct stat open, named;
  if (::fstat(fd, &open) != 0 || open.st_nlink == 0) return false;
  // lstat makes a symbolic link to the file fail the regular-file test. Inode numbers are unique
  // only within a device, so both are compared.
  if (::lstat(path.c_str(), &named) != 0) return false;
  return S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string removeFileByIdentity(int folder, const std::string& name, FileIdentity identity) {
  return support::removeFileByIdentity(folder, name, {identity.device, identity.inode},
                                       "moved-aside-by-reelsmith-")
      .leftAs;
}

std::string leftAsideMessage(const std::string& name, const std::string& leftAs) {
  return "Another file took the place of \u201C" + name +
         "\u201D while the unfinished movie was being removed; it was left as \u201C" + leftAs +
         "\u201D in the same folder.";
}

}  // namespace media
