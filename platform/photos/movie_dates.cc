// A movie's creation time as its container records it (QuickTime and MP4 "creation_time"),
// read through FFmpeg's demuxer from a descriptor, so no path is ever parsed for options.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "photolib/library.h"
#include "platform/support/ffmpeg_handles.h"

extern "C" {
#include <libavutil/parseutils.h>
}

namespace photos {
namespace {

constexpr int ioBufferBytes = 1 << 16;
constexpr double microsecondsPerSecond = 1e6;

// Reads the descriptor by offset: its own position is neither used nor moved.
struct MovieReader {
  int fd;
  std::int64_t size;
  std::int64_t offset;
};

int readPacket(void* opaque, std::uint8_t* buffer, int capacity) {
  auto* reader = static_cast<MovieReader*>(opaque);
  if (reader->offset >= reader->size) return AVERROR_EOF;
  ssize_t n;
  do {
    n = ::pread(reader->fd, buffer, static_cast<std::size_t>(capacity), reader->offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  reader->offset += n;
  return static_cast<int>(n);
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  auto* reader = static_cast<MovieReader*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return reader->size;
  std::int64_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? reader->offset
                      : whence == SEEK_END ? reader->size
                                           : -1;
  if (base < 0 || offset < -base || offset > INT64_MAX - base) return AVERROR(EINVAL);
  reader->offset = base + offset;
  return reader->offset;
}

using ReaderIo = std::unique_ptr<AVIOContext, support::handles::ReaderIoFree>;

}  // namespace

std::optional<Seconds> readMovieCreationTime(int fd) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
  MovieReader reader{fd, st.st_size, 0};
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(ioBufferBytes));
  if (!buffer) return std::nullopt;
  ReaderIo io(avio_alloc_context(buffer, ioBufferBytes, 0, &reader, readPacket, nullptr, seekTo));
  if (!io) {
    av_free(buffer);
    return std::nullopt;
  }
  const AVInputFormat* quickTime = av_find_input_format("mov");
  AVFormatContext* context = avformat_alloc_context();
  if (!quickTime || !context) {
    avformat_free_context(context);
    return std::nullopt;
  }
  context->pb = io.get();
  // On failure avformat_open_input frees the context.
  if (avformat_open_input(&context, nullptr, quickTime, nullptr) < 0) return std::nullopt;
  support::FormatRef demuxer(context);
  const AVDictionaryEntry* entry = av_dict_get(demuxer->metadata, "creation_time", nullptr, 0);
  std::int64_t microseconds = 0;
  if (!entry || av_parse_time(&microseconds, entry->value, 0) < 0) return std::nullopt;
  return static_cast<double>(microseconds) / microsecondsPerSecond;
}

}  // namespace photos
