// A movie's creation time as its container records it (QuickTime and MP4 "creation_time"),
// read through FFmpeg's demuxer from a descriptor, so no path is ever parsed for options.
#include <sys/stat.h>

#include <cstdint>
#include <mutex>

#include "photolib/library.h"
#include "platform/support/descriptor_reader.h"
#include "platform/support/ffmpeg_handles.h"

extern "C" {
#include <libavutil/parseutils.h>
}

namespace photos {
namespace {

constexpr double microsecondsPerSecond = 1e6;

}  // namespace

std::optional<Seconds> readMovieCreationTime(int fd) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
  support::DescriptorReader reader{fd, st.st_size, 0};
  support::ReaderIoRef io = support::openDescriptorReader(&reader);
  if (!io) return std::nullopt;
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
