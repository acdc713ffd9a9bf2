// The movie writer's MP4 file: one H.264 track muxed by libavformat, index at the front.
// The last packet is held back so that its duration can run to the session's end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/h264_encoder.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace media {

class Mp4VideoOutput {
 public:
  Mp4VideoOutput() = default;
  ~Mp4VideoOutput();
  Mp4VideoOutput(const Mp4VideoOutput&) = delete;
  Mp4VideoOutput& operator=(const Mp4VideoOutput&) = delete;

  // On failure, returns false and leaves a sentence in `problem`.
  bool open(const std::string& path, int width, int height, int bitRate, int framesPerSecond,
            const std::vector<std::uint8_t>& parameterSets, std::string* problem);
  bool write(const EncodedFrame& frame, std::string* problem);
  // `endTicks`: the session's end in frame ticks, or -1 to end one frame after the last.
  bool finish(std::int64_t endTicks, std::string* problem);

 private:
  bool writeHeld(std::int64_t duration, std::string* problem);

  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  AVPacket* held_ = nullptr;
  int framesPerSecond_ = 30;
  std::int64_t latestPts_ = -1;
  bool headerWritten_ = false;
};

// "No space left on device" and the like, for an FFmpeg error code.
std::string avErrorText(int code);

}  // namespace media
