/*
 * Lets FFmpeg read an open descriptor through two callbacks that share the offset in
 * DescriptorReader: seekTo only sets it, and readPacket hands it to pread and advances it by the
 * bytes that came.
 */
#include "platform/support/descriptor_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace support {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

int readPacket(void* opaque, std::uint8_t* buffer, int capacity) {
  auto* reader = static_cast<DescriptorReader*>(opaque);
  const std::int64_t left = reader->size - reader->offset;
  if (left <= 0) return AVERROR_EOF;
  // With size 100000 and offset 65536, a request for 65536 bytes is cut to the 34464 left.
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(capacity, left));
  ssize_t n;
  do {
    n = ::pread(reader->fd, buffer, wanted, reader->offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  reader->offset += n;
  return static_cast<int>(n);
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  auto* reader = static_cast<DescriptorReader*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return reader->size;
  std::int64_t base;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = reader->offset;
      break;
    case SEEK_END:
      base = reader->size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Checked before adding, so the sum cannot overflow: from base 100, -100 gives 0 and -101 is
  // refused. A position past the end is accepted; the next read there reports end of file.
  if (offset < -base || offset > INT64_MAX - base) return AVERROR(EINVAL);
  reader->offset = base + offset;
  return reader->offset;
}

}  // namespace

ReaderIoRef openDescriptorReader(DescriptorReader* reader) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return nullptr;
  AVIOContext* io =
      avio_alloc_context(buffer, kIoBufferBytes, 0, reader, readPacket, nullptr, seekTo);
  // Until a context exists to own it, the buffer must be freed here.
  if (io == nullptr) av_free(buffer);
  return ReaderIoRef(io);
}

}  // namespace support
