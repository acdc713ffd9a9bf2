#include "platform/media/descriptor_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace media {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr int kAsideTries = 8;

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

// A fresh name that says whose it is, for anyone who finds a file left under it.
std::string asideName() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    random = static_cast<std::uint64_t>(::getpid()) << 32 ^
             static_cast<std::uint64_t>(std::time(nullptr));
  constexpr std::size_t kHexDigits = 16;  // 64 random bits
  char digits[kHexDigits + 1];
  (void)std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(random));
  return std::string("moved-aside-by-reelsmith-") + digits;
}

bool renameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system that cannot rename exclusively: only a free name is taken (the aside
  // names are random, so none is taken between the look and the rename but by design).
  struct stat taken;
  if (::fstatat(folder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

bool isFile(int folder, const std::string& name, FileIdentity identity) {
  struct stat info;
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == identity.device &&
         static_cast<std::uint64_t>(info.st_ino) == identity.inode;
}

}  // namespace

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
  if (::lstat(path.c_str(), &named) != 0) return false;
  return S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string removeFileByIdentity(int folder, const std::string& name, FileIdentity identity) {
  if (!isFile(folder, name, identity)) return {};
  std::string aside;
  for (int i = 0;; ++i) {
    aside = asideName();
    if (renameNoReplace(folder, name, aside)) break;
    if (errno != EEXIST || i + 1 == kAsideTries) return {};
  }
  if (isFile(folder, aside, identity)) {
    ::unlinkat(folder, aside.c_str(), 0);
    return {};
  }
  if (renameNoReplace(folder, aside, name)) return {};
  return aside;
}

std::string leftAsideMessage(const std::string& name, const std::string& leftAs) {
  return "Another file took the place of \u201C" + name +
         "\u201D while the unfinished movie was being removed; it was left as \u201C" + leftAs +
         "\u201D in the same folder.";
}

}  // namespace media
