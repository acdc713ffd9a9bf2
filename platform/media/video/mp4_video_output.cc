/*
 * Muxes encoded H.264 frames into an MP4 file over a descriptor the caller supplies. A packet
 * needs its duration, which is known only once the next frame arrives, so one packet is held back:
 * write sends the previous one and keeps the new one, and finish sends the last. open has to
 * succeed before the first write, since it allocates that packet as its last step. Times stay in
 * frame ticks until a packet is sent.
 */
#include "platform/media/video/mp4_video_output.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace media {
namespace {

constexpr const char* kNotPrepared = "The movie file could not be prepared.";

}  // namespace

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

Status Mp4VideoOutput::open(int fd, int width, int height, int bitRate, int framesPerSecond,
                            const std::vector<std::uint8_t>& parameterSets) {
  framesPerSecond_ = framesPerSecond;
  AVFormatContext* format = nullptr;
  // No file is opened under this name; it is the URL by which the reopening for the faststart pass
  // is recognised.
  if (avformat_alloc_output_context2(&format, nullptr, "mp4", "movie.mp4") < 0) {
    return Error{kNotPrepared};
  }
  format_.reset(format);
  stream_ = avformat_new_stream(format, nullptr);
  if (stream_ == nullptr) {
    return Error{kNotPrepared};
  }
  // Only a request: the muxer may pick a finer time base when the header is written, hence the
  // rescaling in writeHeld.
  stream_->time_base = AVRational{1, framesPerSecond};
  stream_->avg_frame_rate = AVRational{framesPerSecond, 1};
  AVCodecParameters* par = stream_->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->width = width;
  par->height = height;
  par->format = AV_PIX_FMT_YUV420P;
  par->bit_rate = bitRate;
  par->color_range = AVCOL_RANGE_MPEG;
  par->color_primaries = AVCOL_PRI_BT709;
  par->color_trc = AVCOL_TRC_BT709;
  par->color_space = AVCOL_SPC_BT709;
  // FFmpeg frees this with the stream, so it must come from its allocator, and it requires the
  // zeroed padding.
  par->extradata =
      static_cast<std::uint8_t*>(av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) {
    return Error{kNotPrepared};
  }
  std::memcpy(par->extradata, parameterSets.data(), parameterSets.size());
  par->extradata_size = static_cast<int>(parameterSets.size());
  io_ = attachDescriptor(format, fd);
  if (!io_) {
    return Error{kNotPrepared};
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart+write_colr", 0);
  int status = avformat_write_header(format, &options);
  // Entries the muxer did not use are still in the dictionary, on failure as well.
  av_dict_free(&options);
  if (status < 0) {
    return Error{"The movie file could not be written: " + avErrorText(status) + "."};
  }
  headerWritten_ = true;
  held_.reset(av_packet_alloc());
  if (!held_) return Error{"The movie could not be written: out of memory."};
  return {};
}

Status Mp4VideoOutput::writeHeld(std::int64_t duration) {
  // Frames with equal dts would otherwise give a zero duration.
  held_->duration = std::max<std::int64_t>(duration, 1);
  av_packet_rescale_ts(held_.get(), AVRational{1, framesPerSecond_}, stream_->time_base);
  int status = av_write_frame(format_.get(), held_.get());
  // Clears data, which marks the packet as empty. Done before the status check, so a failed packet
  // is not sent twice.
  av_packet_unref(held_.get());
  if (status < 0) {
    return Error{"The movie file could not be written: " + avErrorText(status) + "."};
  }
  return {};
}

Status Mp4VideoOutput::write(const EncodedFrame& frame) {
  if (held_->data != nullptr) {
    // Must come before the packet is refilled. A held dts of 0 and a new one of 60 give 60 ticks.
    if (Status written = writeHeld(frame.dts - held_->dts); !written.ok()) return written;
  }
  if (av_new_packet(held_.get(), static_cast<int>(frame.size)) < 0) {
    return Error{"The movie could not be written: out of memory."};
  }
  std::memcpy(held_->data, frame.data, frame.size);
  held_->pts = frame.pts;
  held_->dts = frame.dts;
  held_->stream_index = 0;
  if (frame.keyframe) held_->flags |= AV_PKT_FLAG_KEY;
  latestPts_ = std::max(latestPts_, frame.pts);
  return {};
}

// With the last frame at tick 240, an endTicks of 300 makes it last 60 ticks, and 241 or less
// makes it last 1. Without any frame only the trailer is written.
Status Mp4VideoOutput::finish(std::int64_t endTicks) {
  if (held_->data != nullptr) {
    // The muxer ends the track at the largest pts + duration. Every frame lasts one tick;
    // a later session end stretches the last packet so that the track ends there.
    std::int64_t duration = endTicks > latestPts_ + 1 ? endTicks - held_->pts : 1;
    if (Status written = writeHeld(duration); !written.ok()) return written;
  }
  int status = av_write_trailer(format_.get());
  if (status < 0) {
    return Error{"The movie file could not be finished: " + avErrorText(status) + "."};
  }
  // Comes after the trailer, whose last bytes may still be buffered; a write error can show up
  // only here.
  status = flushDescriptor(io_.get());
  if (status < 0) {
    return Error{"The movie file could not be finished: " + avErrorText(status) + "."};
  }
  return {};
}

}  // namespace media
