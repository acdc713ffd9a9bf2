// The writer's work, driven from one thread: each appended frame is either a new picture,
// converted and encoded as one IDR, or coded as a copy of the picture before, and muxed.
// New pictures are encoded side by side on a picture pool and come back in order, each
// followed by its copies. The encoder thread drives it; tests can drive it directly, and
// with no picture threads it starts no threads at all.
//
// When the stream's parameter sets do not allow copies, one continuous x264 encoder codes
// every frame instead, repeats as predicted frames of the picture before.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/media/frames/frame_converter.h"
#include "platform/media/status.h"
#include "platform/media/video/h264_encoder.h"
#include "platform/media/video/mp4_video_output.h"
#include "platform/media/video/picture_pool.h"
#include "platform/media/video/repeated_frames.h"
#include "reelsmith/media.h"

namespace media {

struct EncoderSettings {
  int fd = -1;  // the movie's file, kept open by the writer
  int width = 1920, height = 1080;
  int bitRate = defaultAverageBitRate;
  int framesPerSecond = 30;
  // The encoder thread's queue is full at either bound. A repeat of the picture before
  // costs nothing to hold; a new picture holds its buffer (8 MB at 1080p) until it is in
  // the picture pool. One is enough: the pool already holds one picture per thread,
  // which give their buffers back once converted, and the caller draws the next picture
  // meanwhile. So about three buffers are alive whatever the number of threads.
  std::size_t maxQueuedFrames = 512;
  std::size_t maxQueuedPictures = 1;
  // Threads that encode new pictures side by side (pictureThreadsFor); 0 encodes each on
  // the thread that drives the pipeline. The movie's bytes are the same for any number.
  std::size_t pictureThreads = 0;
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

  // Opens the encoders and the file.
  Status open();
  Status encode(const VideoFrame& frame);
  // Drains the encoders and finishes the file at `endTicks` (-1: one frame after the last).
  Status finish(std::int64_t endTicks);

  std::uint64_t conversions();
  std::uint64_t copies() const { return repeats_ ? repeats_->copies() : 0; }

 private:
  Status openContinuous();
  Status encodeContinuous(const VideoFrame& frame);
  Status encodeInPool(const VideoFrame& frame);
  Status deliverOldest();
  // A sink for the encoders and the repeat coder: writes, and keeps a failure in `written`.
  H264Encoder::Sink writer(Status& written);

  const EncoderSettings settings_;
  Mp4VideoOutput output_;
  std::unique_ptr<RepeatCoder> repeats_;
  // Copies allowed: new pictures go to the pool.
  std::unique_ptr<PicturePool> pictures_;
  bool havePicture_ = false;
  // Copies not allowed: one encoder sees every frame.
  H264Encoder encoder_;
  FrameConverter converter_;
  const YuvPlanes* last_ = nullptr;  // the planes of the last picture given to x264
};

}  // namespace media
