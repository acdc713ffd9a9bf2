// The writer's work on one thread, without threads of its own: each appended frame is
// converted, encoded with x264 or coded as a copy of the picture before, and muxed. The
// encoder thread runs it; tests can drive it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/frame_converter.h"
#include "platform/media/h264_encoder.h"
#include "platform/media/mp4_video_output.h"
#include "platform/media/repeated_frames.h"
#include "reelsmith/media.h"

namespace media {

struct EncoderSettings {
  int fd = -1;  // the movie's file, kept open by the writer
  int width = 1920, height = 1080;
  int bitRate = defaultAverageBitRate;
  int framesPerSecond = 30;
  // The encoder thread's queue is full at either bound. A repeat of the picture before
  // costs nothing to hold, a new picture holds its buffer and a conversion.
  std::size_t maxQueuedFrames = 512;
  std::size_t maxQueuedPictures = 2;
};

// One appended frame. Whether it shows a new picture is decided once, when it is appended
// (samePicture), and travels with it.
struct VideoFrame {
  std::shared_ptr<PixelBuffer> buffer;
  PictureId picture;
  std::int64_t ticks = 0;
  bool newPicture = true;
};

class EncoderPipeline {
 public:
  explicit EncoderPipeline(const EncoderSettings& settings);
  EncoderPipeline(const EncoderPipeline&) = delete;
  EncoderPipeline& operator=(const EncoderPipeline&) = delete;

  // Opens the encoder and the file. On failure each returns false with a sentence.
  bool open(std::string* problem);
  bool encode(const VideoFrame& frame, std::string* problem);
  // Drains x264 and finishes the file at `endTicks` (-1: one frame after the last).
  bool finish(std::int64_t endTicks, std::string* problem);

  std::uint64_t conversions() const { return converter_.conversions(); }
  std::uint64_t copies() const { return repeats_ ? repeats_->copies() : 0; }

 private:
  bool encodeNew(const VideoFrame& frame, std::string* problem);

  const EncoderSettings settings_;
  H264Encoder encoder_;
  FrameConverter converter_;
  Mp4VideoOutput output_;
  std::unique_ptr<RepeatCoder> repeats_;
  const YuvPlanes* last_ = nullptr;  // the planes of the last picture given to x264
};

}  // namespace media
