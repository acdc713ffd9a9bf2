// The movie writer's MP4 file: one H.264 track muxed by libavformat, index at the front.
// The last packet is held back so that its duration can run to the session's end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/status.h"
#include "platform/media/video/h264_encoder.h"
#include "platform/media/video/movie_file.h"
#include "platform/support/ffmpeg_handles.h"

namespace media {

class Mp4VideoOutput {
 public:
  Mp4VideoOutput() = default;
  Mp4VideoOutput(const Mp4VideoOutput&) = delete;
  Mp4VideoOutput& operator=(const Mp4VideoOutput&) = delete;

  // Writes through `fd`, the movie's file, which stays open and the caller's.
  Status open(int fd, int width, int height, int bitRate, int framesPerSecond,
              const std::vector<std::uint8_t>& parameterSets);
  Status write(const EncodedFrame& frame);
  // `endTicks`: the session's end in frame ticks, or -1 to end one frame after the last.
  Status finish(std::int64_t endTicks);

 private:
  Status writeHeld(std::int64_t duration);

  support::OutputFormatRef format_;
  DescriptorIoRef io_;
  AVStream* stream_ = nullptr;
  support::PacketRef held_;
  int framesPerSecond_ = 30;
  std::int64_t latestPts_ = -1;
  bool headerWritten_ = false;
};

// "No space left on device" and the like, for an FFmpeg error code.
std::string avErrorText(int code);

}  // namespace media
