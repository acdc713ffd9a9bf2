#include "platform/media/video/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace media {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr mode_t kMovieMode = 0644;  // rw-r--r-- before the umask, as any new document

// Each I/O context has its own position over the shared descriptor: the faststart pass
// reads ahead of where it writes.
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
    if (got == 0) return AVERROR_EOF;
    cursor->position += got;
    return static_cast<int>(got);
  }
}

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
  if (offset > INT64_MAX - base || base + offset < 0) return AVERROR(EINVAL);
  cursor->position = base + offset;
  return cursor->position;
}

DescriptorIoRef descriptorIo(int fd, bool writable) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return nullptr;
  auto* cursor = new Cursor{fd, 0};
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, writable ? 1 : 0, cursor, readAt,
                                       writable ? writeAt : nullptr, seekTo);
  if (io == nullptr) {
    delete cursor;
    av_free(buffer);
  }
  return DescriptorIoRef(io);
}

// The muxer's second pass opens its own file again for reading; nothing else is opened.
int reopenOwnFile(AVFormatContext* format, AVIOContext** io, const char* url, int flags,
                  AVDictionary** /*options*/) {
  bool ownFile = format->pb != nullptr && url != nullptr && format->url != nullptr &&
                 std::strcmp(url, format->url) == 0;
  if (!ownFile || flags != AVIO_FLAG_READ) return AVERROR(EPERM);
  DescriptorIoRef reader = descriptorIo(static_cast<Cursor*>(format->pb->opaque)->fd, false);
  if (!reader) return AVERROR(ENOMEM);
  *io = reader.release();
  return 0;
}

int closeReopened(AVFormatContext* /*format*/, AVIOContext* io) {
  DescriptorIoRef owned(io);
  return 0;
}

}  // namespace

int createMovieFile(const std::string& path, MovieFile* file) {
  support::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kMovieMode));
  if (!fd) return errno;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    int code = errno;
    removeIfNamed(path, fd.get());
    return code;
  }
  file->identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino)};
  file->fd = std::move(fd);
  return 0;
}

bool namesFile(const std::string& path, int fd) {
  struct stat open, named;
  if (::fstat(fd, &open) != 0 || open.st_nlink == 0) return false;
  if (::lstat(path.c_str(), &named) != 0) return false;
  return S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void removeIfNamed(const std::string& path, int fd) {
  if (namesFile(path, fd)) ::unlink(path.c_str());
}

void handles::DescriptorIoFree::operator()(AVIOContext* io) const {
  if (io == nullptr) return;
  delete static_cast<Cursor*>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(&io);
}

DescriptorIoRef attachDescriptor(AVFormatContext* format, int fd) {
  DescriptorIoRef io = descriptorIo(fd, true);
  if (!io) return nullptr;
  format->pb = io.get();
  format->io_open = reopenOwnFile;
  format->io_close2 = closeReopened;
  return io;
}

int flushDescriptor(AVIOContext* io) {
  avio_flush(io);
  return io->error;
}

}  // namespace media
